/* startwatch: starts a program under an X server without a window manager
 * and measures how long it takes until its top-level window is mapped and
 * first painted, and how much memory it holds at that moment.
 *
 *   startwatch [--caption TEXT] [--timeout MS] [--linger MS] -- PROGRAM [ARGS...]
 *
 * Prints one line:
 *   map_ms=<f> paint_ms=<f> cpu_ms=<f> rss_kb=<n> hwm_kb=<n> anon_kb=<n> close=<how>
 * map_ms is the time from just before fork/exec to the MapNotify of the
 * window; paint_ms to the first damage on it after the map, i.e. the first
 * time its contents reach the screen. cpu_ms is the processor time all the
 * program's threads had used by then (/proc/<pid>/task/<tid>/schedstat): it
 * grows far less than paint_ms when other work shares the machine. Memory is
 * VmRSS, VmHWM and RssAnon from /proc/<pid>/status read right after that
 * paint (and after --linger MS).
 * The program is then asked to close (WM_DELETE_WINDOW), then SIGTERM, then
 * SIGKILL. Exit status 0 on a measurement, 1 on timeout or early exit,
 * 2 on a usage or X error. */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_WINDOWS 64

typedef struct {
  Window window;
  Damage damage;
  int mapped;
} Tracked;

typedef struct {
  const char* caption;
  int timeout_ms;
  int linger_ms;
  char** argv;
} Options;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static int ignore_x_errors(Display* display, XErrorEvent* event) {
  (void)display;
  (void)event;
  return 0; /* windows may vanish between an event and our request */
}

static int parse_options(int argc, char** argv, Options* options) {
  options->caption = NULL;
  options->timeout_ms = 20000;
  options->linger_ms = 0;
  options->argv = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0 && i + 1 < argc) {
      options->argv = &argv[i + 1];
      return 0;
    }
    if (i + 1 >= argc) return -1;
    if (strcmp(argv[i], "--caption") == 0) {
      options->caption = argv[++i];
    } else if (strcmp(argv[i], "--timeout") == 0) {
      options->timeout_ms = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--linger") == 0) {
      options->linger_ms = atoi(argv[++i]);
    } else {
      return -1;
    }
  }
  return -1;
}

/* Fetches a string property; returns 1 if it equals want. */
static int property_equals(Display* display, Window window, Atom property, Atom type,
                           const char* want) {
  Atom actual_type;
  int format;
  unsigned long count, remaining;
  unsigned char* data = NULL;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type,
                         &format, &count, &remaining, &data) != Success || data == NULL) {
    return 0;
  }
  int equal = format == 8 && strlen(want) == count && memcmp(data, want, count) == 0;
  XFree(data);
  return equal;
}

static long window_pid(Display* display, Window window) {
  Atom actual_type;
  int format;
  unsigned long count, remaining;
  unsigned char* data = NULL;
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &actual_type,
                         &format, &count, &remaining, &data) == Success && data != NULL) {
    if (format == 32 && count == 1) pid = (long)*(unsigned long*)data;
    XFree(data);
  }
  return pid;
}

static long parent_of(long pid) {
  char path[64];
  char text[512];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE* file = fopen(path, "r");
  if (file == NULL) return -1;
  size_t length = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[length] = '\0';
  const char* after_name = strrchr(text, ')'); /* the name may hold blanks */
  long parent = -1;
  if (after_name == NULL || sscanf(after_name + 1, " %*c %ld", &parent) != 1) return -1;
  return parent;
}

/* The program may run under a wrapper such as strace. */
static int is_descendant(long pid, pid_t ancestor) {
  for (int depth = 0; depth < 8 && pid > 1; ++depth) {
    if (pid == (long)ancestor) return 1;
    pid = parent_of(pid);
  }
  return 0;
}

static int is_program_window(Display* display, Window window, pid_t child,
                             const char* caption) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return 0;
  if (attributes.override_redirect) return 0; /* menus, tooltips */
  long pid = window_pid(display, window);
  if (pid != -1 && !is_descendant(pid, child)) return 0;
  if (caption == NULL) return 1;
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  return property_equals(display, window, net_name, utf8, caption) ||
         property_equals(display, window, XA_WM_NAME, AnyPropertyType, caption);
}

typedef struct {
  long rss_kb;  /* VmRSS */
  long hwm_kb;  /* VmHWM */
  long anon_kb; /* RssAnon: the part not shared with other processes' files */
} Memory;

static void read_memory(pid_t pid, Memory* memory) {
  char path[64];
  char line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* file = fopen(path, "r");
  memory->rss_kb = memory->hwm_kb = memory->anon_kb = -1;
  if (file == NULL) return;
  while (fgets(line, sizeof line, file) != NULL) {
    if (strncmp(line, "VmRSS:", 6) == 0) memory->rss_kb = atol(line + 6);
    if (strncmp(line, "VmHWM:", 6) == 0) memory->hwm_kb = atol(line + 6);
    if (strncmp(line, "RssAnon:", 8) == 0) memory->anon_kb = atol(line + 8);
  }
  fclose(file);
}

/* Processor time of all threads of pid so far, in ms; -1 if unreadable. */
static double cpu_ms(pid_t pid) {
  char path[96];
  snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
  DIR* tasks = opendir(path);
  if (tasks == NULL) return -1;
  unsigned long long total_ns = 0;
  struct dirent* entry;
  while ((entry = readdir(tasks)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    snprintf(path, sizeof path, "/proc/%d/task/%.16s/schedstat", (int)pid, entry->d_name);
    FILE* file = fopen(path, "r");
    if (file == NULL) continue; /* the thread ended meanwhile */
    unsigned long long ns = 0;
    if (fscanf(file, "%llu", &ns) == 1) total_ns += ns;
    fclose(file);
  }
  closedir(tasks);
  return (double)total_ns / 1e6;
}

static int child_exited(pid_t pid, int* status) {
  return waitpid(pid, status, WNOHANG) == pid;
}

static int wait_exit(pid_t pid, int timeout_ms) {
  int status;
  for (double end = now_ms() + timeout_ms; now_ms() < end;) {
    if (child_exited(pid, &status)) return 1;
    usleep(2000);
  }
  return 0;
}

static void ask_to_close(Display* display, Window window) {
  XEvent message;
  memset(&message, 0, sizeof message);
  message.xclient.type = ClientMessage;
  message.xclient.window = window;
  message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  message.xclient.format = 32;
  message.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  message.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &message);
  XFlush(display);
}

static const char* close_program(Display* display, Window window, pid_t pid) {
  ask_to_close(display, window);
  if (wait_exit(pid, 2000)) return "window";
  kill(-pid, SIGTERM);
  if (wait_exit(pid, 2000)) return "sigterm";
  kill(-pid, SIGKILL);
  waitpid(pid, NULL, 0);
  return "sigkill";
}

static pid_t start_program(char** argv) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0); /* so that a wrapped program can be stopped with its wrapper */
    execvp(argv[0], argv);
    fprintf(stderr, "startwatch: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

static Tracked* find_tracked(Tracked* tracked, int count, Window window) {
  for (int i = 0; i < count; ++i) {
    if (tracked[i].window == window) return &tracked[i];
  }
  return NULL;
}

typedef struct {
  Window window;
  double map_ms;
  double paint_ms;
} Result;

/* Runs the event loop until the program's window is mapped and painted.
 * Returns 0 on success, 1 on timeout or early exit. */
static int watch(Display* display, int damage_event, pid_t child, double start,
                 const Options* options, Result* result) {
  Tracked tracked[MAX_WINDOWS];
  int count = 0;
  Window root = DefaultRootWindow(display);
  result->window = None;
  result->map_ms = -1;
  result->paint_ms = -1;
  while (now_ms() - start < options->timeout_ms) {
    int status;
    if (XPending(display) == 0) {
      if (child_exited(child, &status)) {
        fprintf(stderr, "startwatch: program exited (status %d) before showing a window\n",
                status);
        return 1;
      }
      struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 5);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == CreateNotify && event.xcreatewindow.parent == root &&
        count < MAX_WINDOWS) {
      tracked[count].window = event.xcreatewindow.window;
      tracked[count].damage =
          XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
      tracked[count].mapped = 0;
      ++count;
    } else if (event.type == MapNotify && event.xmap.event == root) {
      Tracked* entry = find_tracked(tracked, count, event.xmap.window);
      double at = now_ms();
      if (entry != NULL && result->window == None &&
          is_program_window(display, event.xmap.window, child, options->caption)) {
        entry->mapped = 1;
        result->window = entry->window;
        result->map_ms = at - start;
      }
    } else if (event.type == damage_event + XDamageNotify) {
      XDamageNotifyEvent* damage = (XDamageNotifyEvent*)&event;
      Tracked* entry = find_tracked(tracked, count, damage->drawable);
      if (entry != NULL) XDamageSubtract(display, damage->damage, None, None);
      if (entry != NULL && entry->mapped) {
        result->paint_ms = now_ms() - start;
        return 0;
      }
    }
  }
  fprintf(stderr, "startwatch: no %s window within %d ms\n",
          result->window == None ? "mapped" : "painted", options->timeout_ms);
  return 1;
}

int main(int argc, char** argv) {
  Options options;
  if (parse_options(argc, argv, &options) != 0) {
    fprintf(stderr,
            "usage: startwatch [--caption TEXT] [--timeout MS] [--linger MS] -- PROGRAM "
            "[ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "startwatch: cannot open display\n");
    return 2;
  }
  int damage_event, damage_error;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    fprintf(stderr, "startwatch: the X server lacks the DAMAGE extension\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  double start = now_ms();
  pid_t child = start_program(options.argv);
  if (child < 0) return 2;
  Result result;
  if (watch(display, damage_event, child, start, &options, &result) != 0) {
    kill(-child, SIGKILL);
    waitpid(child, NULL, 0);
    return 1;
  }
  const double cpu = cpu_ms(child);
  Memory memory;
  read_memory(child, &memory);
  if (options.linger_ms > 0) {
    usleep((useconds_t)options.linger_ms * 1000u);
    Memory later;
    read_memory(child, &later);
    if (later.rss_kb > memory.rss_kb) memory.rss_kb = later.rss_kb;
    if (later.hwm_kb > memory.hwm_kb) memory.hwm_kb = later.hwm_kb;
    if (later.anon_kb > memory.anon_kb) memory.anon_kb = later.anon_kb;
  }
  const char* how = close_program(display, result.window, child);
  printf("map_ms=%.1f paint_ms=%.1f cpu_ms=%.1f rss_kb=%ld hwm_kb=%ld anon_kb=%ld close=%s\n",
         result.map_ms, result.paint_ms, cpu, memory.rss_kb, memory.hwm_kb, memory.anon_kb, how);
  XCloseDisplay(display);
  return 0;
}
