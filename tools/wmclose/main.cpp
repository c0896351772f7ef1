// wmclose: finds a top-level window and asks it to close with a
// WM_DELETE_WINDOW client message, exactly as a window manager does when the
// user clicks the close button. (Destroying the window from outside, as
// "xdotool windowclose" does, pulls it from under the toolkit instead.)
//
//   wmclose [--pid PID] [--name TEXT] [--wait SECONDS] [--info]
//
// --pid matches windows whose _NET_WM_PID is PID or one of its descendants
// (the program may run under wrappers); --name matches a part of the window's
// title or WM_CLASS. Only mapped windows that take WM_DELETE_WINDOW count.
// --wait waits up to SECONDS for such a window (default 0: look once).
// --info prints "ID WIDTHxHEIGHT+X+Y TITLE" and closes nothing.
// Exit status: 0 done, 1 no window found, 2 usage or display error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  long pid = 0;
  std::string name;
  double waitSeconds = 0;
  bool info = false;
};

// PID and every process below it, from the parent links in /proc.
std::set<long> ProcessTree(long root) {
  std::map<long, std::vector<long>> children;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (*end || pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state;
      long ppid;
      if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2) children[ppid].push_back(pid);
    }
    ::closedir(d);
  }
  std::set<long> tree{root};
  std::vector<long> todo{root};
  while (!todo.empty()) {
    long p = todo.back();
    todo.pop_back();
    for (long c : children[p])
      if (tree.insert(c).second) todo.push_back(c);
  }
  return tree;
}

std::string Title(Display* dpy, Window w) {
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(dpy, w, netName, 0, 4096, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    title.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

std::string WmClass(Display* dpy, Window w) {
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(dpy, w, &hint)) {
    if (hint.res_name) out += hint.res_name, XFree(hint.res_name);
    out += " ";
    if (hint.res_class) out += hint.res_class, XFree(hint.res_class);
  }
  return out;
}

long WindowPid(Display* dpy, Window w) {
  Atom netPid = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(dpy, w, netPid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data) {
    if (n == 1 && format == 32) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

bool TakesDelete(Display* dpy, Window w, Atom wmDelete) {
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(dpy, w, &protocols, &count)) {
    for (int i = 0; i < count; ++i) found = found || protocols[i] == wmDelete;
    XFree(protocols);
  }
  return found;
}

// Mapped windows that take WM_DELETE_WINDOW and match the options, searched
// below the root (without a window manager top-levels are the root's
// children; with one they sit inside its frames).
void Collect(Display* dpy, Window w, const Options& o, const std::set<long>& pids, Atom wmDelete,
             std::vector<Window>& out, int depth) {
  Window root, parent, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, kids[i], &a)) continue;
    if (a.map_state == IsViewable && TakesDelete(dpy, kids[i], wmDelete)) {
      bool ok = true;
      if (o.pid) ok = pids.count(WindowPid(dpy, kids[i])) > 0;
      if (ok && !o.name.empty())
        ok = Title(dpy, kids[i]).find(o.name) != std::string::npos ||
             WmClass(dpy, kids[i]).find(o.name) != std::string::npos;
      if (ok) out.push_back(kids[i]);
    } else if (depth < 3) {
      Collect(dpy, kids[i], o, pids, wmDelete, out, depth + 1);
    }
  }
  if (kids) XFree(kids);
}

int Usage() {
  std::fprintf(stderr, "usage: wmclose [--pid PID] [--name TEXT] [--wait SECONDS] [--info]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--info") o.info = true;
    else if (a == "--pid" && i + 1 < argc) o.pid = std::atol(argv[++i]);
    else if (a == "--name" && i + 1 < argc) o.name = argv[++i];
    else if (a == "--wait" && i + 1 < argc) o.waitSeconds = std::atof(argv[++i]);
    else return Usage();
  }
  if (!o.pid && o.name.empty()) return Usage();

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "wmclose: cannot open display %s\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 2;
  }
  Atom wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  Atom wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.waitSeconds);
  std::vector<Window> found;
  while (true) {
    const std::set<long> pids = o.pid ? ProcessTree(o.pid) : std::set<long>{};
    found.clear();
    Collect(dpy, DefaultRootWindow(dpy), o, pids, wmDelete, found, 0);
    if (!found.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (found.empty()) {
    std::fprintf(stderr, "wmclose: no matching window\n");
    XCloseDisplay(dpy);
    return 1;
  }

  for (Window w : found) {
    if (o.info) {
      XWindowAttributes a;
      XGetWindowAttributes(dpy, w, &a);
      int x = 0, y = 0;
      Window child;
      XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
      std::printf("0x%lx %dx%d+%d+%d %s\n", w, a.width, a.height, x, y, Title(dpy, w).c_str());
      continue;
    }
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = wmProtocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(wmDelete);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    std::printf("0x%lx\n", w);
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return 0;
}
