// The launcher's entry point; the run sequence lands with its parts.
int main() { return 0; }
