// Placeholder until the update run lands.
int main() { return 1; }
