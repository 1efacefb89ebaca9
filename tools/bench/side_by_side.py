#!/usr/bin/env python3
"""The Windows build under Wine next to the Linux build, in one run on this
machine: the same figures of both, each taken N times, printed side by side.

  road-text      creation of a text-message file to the simulator's receipt
                 of sendText, minus the 1 s settling pause (offscreen);
  road-document  the same for a document message (a PDF of --doc-size bytes);
  start          fork of the launcher to the "Brenvik..." window mapped and
                 first drawn on Xvfb (window_shown), the Linux build with the
                 xcb plugin, brenvik.exe with the windows plugin; under Wine
                 both with the prefix's server already running (warm) and
                 with no Wine process running yet (cold);
  idle           CPU and memory once the window shows the connected state
                 and the update check (10 s after start) is over, over
                 --idle-seconds cut into --idle-windows stretches: brenvik's
                 own process (for brenvik.exe the wine64-preloader process
                 Wine names brenvik.exe), and apart from it Wine's own
                 processes of the prefix (wineserver, services.exe, ...) and
                 Xvfb; the threads that woke most.

brenvik.exe runs as tools/windows/e2e runs it: through tools/windows/wine-run
(the dependency prefix's and the MinGW runtime's DLLs on WINEPATH), with
ALLUSERSPROFILE set inside the Windows environment by `cmd /c`, Qt's
variables as WINEQT_*. It gets a Wine prefix of its own (--wineprefix), so a
test run of the same build cannot meet it; its wineserver is ended at the
start (the first Wine process decides the prefix's X display) and at the end.

Wine figures are figures of Wine on Linux, not of Windows.
"""

import argparse
import copy
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

import whole_process as wp

ROOT = Path(__file__).resolve().parents[2]
CLK_TCK = os.sysconf("SC_CLK_TCK")
STARTUP_QUIET_S = 12  # past the silent update check 10 s after start, and its answer


def win_path(p):
    """/a/b -> Z:\\a\\b, as Wine maps the Unix root."""
    return "Z:" + str(Path(p).resolve()).replace("/", "\\")


def read(path):
    try:
        return Path(path).read_text()
    except OSError:
        return ""


class WineApp:
    """Starts and ends brenvik.exe of a Windows build folder under Wine."""

    name = "Wine"

    def __init__(self, build_dir, prefix, deployed=None):
        """brenvik.exe of the build folder, its DLLs found on WINEPATH; or, with
        `deployed`, the one of a folder made by tools/windows/deploy, whose
        DLLs and plugins are beside it."""
        self.prefix = str(Path(prefix).resolve())
        self.wine_run = str(ROOT / "tools/windows/wine-run")
        build = Path(build_dir).resolve()
        cache = (build / "CMakeCache.txt").read_text()
        deps = re.search(r"^BRENVIK_WINDOWS_PREFIX:PATH=(.*)$", cache, re.M).group(1)
        cxx = "x86_64-w64-mingw32-g++-posix"  # as cmake/mingw-w64.cmake

        def runtime_dir(dll):
            found = subprocess.check_output([cxx, f"-print-file-name={dll}"], text=True).strip()
            return str(Path(found).resolve().parent)

        # On WINEPATH; a program's own folder comes first, so a deployed
        # brenvik.exe still loads the DLLs beside it.
        self.dll_dirs = [str(Path(deps) / "bin"), runtime_dir("libstdc++-6.dll"), runtime_dir("libwinpthread-1.dll")]
        self.plugin_path = None
        if deployed:
            self.exe = Path(deployed).resolve() / "brenvik.exe"
            if not self.exe.exists():
                sys.exit(f"missing {self.exe}: tools/windows/deploy OUTDIR build-windows [--strip] first")
            # A deployed folder has the windows platform plugin only; the
            # offscreen one of the road comes from the dependency prefix.
            self.plugin_path = win_path(Path(deps) / "plugins")
        else:
            self.exe = build / "app/shell/brenvik.exe"
            if not self.exe.exists():
                sys.exit(f"missing {self.exe}: cmake --preset windows && cmake --build --preset windows first")

    def path(self, p):
        return win_path(p)

    def wine(self, *command):
        args = [self.wine_run, "--wineprefix", self.prefix]
        for d in self.dll_dirs:
            args += ["--dll-dir", d]
        return args + ["--", *command]

    def env(self, platform=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "WINEQT_"))
               and k not in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "WAYLAND_DISPLAY")}
        env.update({
            "https_proxy": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9",
            "no_proxy": "127.0.0.1,localhost",
            # One server for the whole run; ended by stop_server().
            "BRENVIK_WINESERVER_LINGER": "3600",
        })
        if platform:
            env["WINEQT_QPA_PLATFORM"] = platform
        if platform == "offscreen":
            env["WINEQT_QPA_FONTDIR"] = "Z:\\usr\\share\\fonts\\truetype\\dejavu"
            if self.plugin_path:
                env["WINEQT_PLUGIN_PATH"] = self.plugin_path
        return env

    def popen(self, data, platform, cwd, stdout, stderr, front=()):
        command = self.wine("cmd", "/c", f"set ALLUSERSPROFILE={win_path(data)}&& {win_path(self.exe)}")
        return subprocess.Popen(list(front) + command, env=self.env(platform), cwd=cwd,
                                stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL)

    def processes(self):
        """{pid: name} of the Unix processes of this prefix (Wine names each
        after its program; wineserver keeps its own name)."""
        found = {}
        for d in Path("/proc").iterdir():
            if not d.name.isdigit():
                continue
            try:
                environ = (d / "environ").read_bytes().split(b"\0")
                name = (d / "comm").read_text().strip()
                state = (d / "stat").read_text().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if state != "Z" and ("WINEPREFIX=" + self.prefix).encode() in environ:
                found[int(d.name)] = name
        return found

    def pid_of(self, process):
        def find():
            pids = [pid for pid, name in self.processes().items() if name == self.exe.name[:15]]  # comm keeps 15 characters
            return pids[0] if len(pids) == 1 else None
        return wp.wait_until(find, 60, step_s=0.05, what=f"{self.exe.name}'s Unix process")

    def stop(self, process, pid):
        """Ctrl+C, which Wine turns into CTRL_C_EVENT for the program's console
        handler: its orderly quit. Killed when that does not end it."""
        try:
            os.kill(pid, signal.SIGINT)
            process.wait(60)
        except subprocess.TimeoutExpired:
            print(f"  brenvik.exe (pid {pid}) did not end on Ctrl+C within 60 s; killed", flush=True)
            os.kill(pid, signal.SIGKILL)
            process.wait(20)
        except ProcessLookupError:
            process.wait(20)

    def run_quietly(self, *command):
        subprocess.run(self.wine(*command), env=self.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=False)

    def stop_server(self):
        env = dict(os.environ, WINEPREFIX=self.prefix)
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL, check=False)
        subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL, check=False)


# --- X server -------------------------------------------------------------

def start_xvfb(folder):
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x860x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=open(folder / "xvfb.log", "wb"), stderr=subprocess.STDOUT)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        sys.exit(f"Xvfb did not start; see {folder / 'xvfb.log'}")
    return xvfb, ":" + number


# --- figures --------------------------------------------------------------

def write_config(data, base_url, watch):
    (data / "Brenvik").mkdir(parents=True, exist_ok=True)
    (data / "Brenvik" / "config.json").write_text(json.dumps({
        "whatsapp": {"base_url": base_url, "api_key": wp.API_KEY, "session": wp.SESSION},
        "directory": {"watch_directories": watch},
        "company_details": {"name": "Bench Traders"},
    }, indent=4))


def road_figures(run, files, doc_size):
    run.start_app(ready_s=120)
    try:
        text = wp.road(run, files)
        pdf = run.docs / "INV-2024-0417.pdf"
        if not pdf.exists():
            wp.write_pdf(pdf, doc_size)
        document = wp.road(run, files, document=pdf)
    finally:
        run.stop_app()
    return text, document


def window_starts(app, run, folder, platform, window_shown, starts, cold=None):
    """Start to the window mapped and drawn; the first start of the data
    folder (which protects the API key) is not counted. With `cold` (the Wine
    launcher) each start begins with no Wine process of the prefix."""
    data = folder / f"start-{app.name}{'-cold' if cold else ''}"
    write_config(data, run.base_url, app.path(folder / "start-watch"))
    (folder / "start-watch").mkdir(exist_ok=True)
    mapped, painted = [], []
    for n in range(starts + 1):
        if cold:
            cold.stop_server()
        out, err = folder / f"{data.name}.{n}.out", folder / f"{data.name}.{n}.err"
        process = app.popen(data, platform, folder, open(out, "wb"), open(err, "wb"),
                            front=[str(window_shown), "--timeout-ms", "90000", "--"])
        try:
            wp.wait_until(lambda: "painted_ms " in read(out) or process.poll() is not None, 120, step_s=0.02,
                          what="the window")
            if process.poll() is not None:
                sys.exit(f"start {n} of {app.name} failed:\n{read(err)}")
        finally:
            if process.poll() is None:
                app.stop(process, app.pid_of(process) if isinstance(app, WineApp) else process.pid)
        if n == 0:
            continue
        text = read(out)
        mapped.append(float(re.search(r"^mapped_ms (\S+)", text, re.M).group(1)))
        painted.append(float(re.search(r"^painted_ms (\S+)", text, re.M).group(1)))
    return mapped, painted


def ticks(pid):
    fields = read(f"/proc/{pid}/stat").rsplit(")", 1)[-1].split()
    return int(fields[11]) + int(fields[12]) if len(fields) > 12 else 0


def run_ns(pid):
    total = 0
    for f in Path(f"/proc/{pid}/task").glob("*/schedstat"):
        parts = read(f).split()
        total += int(parts[0]) if parts else 0
    return total


def status_kb(pid, key):
    m = re.search(rf"^{key}:\s+(\d+)", read(f"/proc/{pid}/status"), re.M)
    return int(m.group(1)) if m else 0


def threads(pid):
    """{tid: (name, cpu ticks, context switches)}"""
    found = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        status = read(task / "status")
        switches = sum(int(v) for v in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s+(\d+)", status, re.M))
        found[int(task.name)] = (read(task / "comm").strip(), ticks(f"{pid}/task/{task.name}"), switches)
    return found


def process_switches(pid):
    """Context switches of all of a process's threads so far."""
    return sum(t[2] for t in threads(pid).values()) if Path(f"/proc/{pid}").exists() else 0


def idle_figures(app, run, folder, platform, seconds, windows, xvfb_pid, watching=True):
    """With watching=False (an empty window) the stretch begins once its
    process is there and the same start-up wait is over."""
    data = folder / f"idle-{app.name}"
    (folder / "idle-watch").mkdir(exist_ok=True)
    write_config(data, run.base_url, app.path(folder / "idle-watch"))
    process = app.popen(data, platform, folder, open(folder / f"idle-{app.name}.out", "wb"),
                        open(folder / f"idle-{app.name}.err", "wb"))
    started = time.monotonic()
    log = lambda: "".join(read(p) for p in (data / "Brenvik" / "logs").glob("app_*.log"))  # noqa: E731
    pid = None
    try:
        if watching:
            wp.wait_until(lambda: "\U0001F440 Watching directory: " in log(), 120, step_s=0.05,
                          what="the watched folder")
        pid = app.pid_of(process)
        ready = {k: status_kb(pid, k) for k in ("VmRSS", "RssAnon", "RssFile", "VmHWM")}
        time.sleep(max(0.0, STARTUP_QUIET_S - (time.monotonic() - started)))
        wine = app.processes() if isinstance(app, WineApp) else {}
        wine.pop(pid, None)
        step = seconds / windows
        cpu, run_time, server, others, x, rss = [], [], [], [], [], []

        def sample():
            return (time.monotonic(), ticks(pid), run_ns(pid), {p: ticks(p) for p in wine}, ticks(xvfb_pid))

        first_threads = threads(pid)
        servers = [p for p in wine if wine[p].startswith("wineserver")]
        first_switches = (process_switches(pid), sum(process_switches(p) for p in servers))
        before = sample()
        for _ in range(windows):
            time.sleep(step)
            after = sample()
            dt = after[0] - before[0]
            cpu.append(100 * (after[1] - before[1]) / CLK_TCK / dt)
            run_time.append(100 * (after[2] - before[2]) / 1e9 / dt)
            server.append(100 * sum(after[3][p] - before[3][p] for p in wine if wine[p].startswith("wineserver"))
                          / CLK_TCK / dt)
            others.append(100 * sum(after[3][p] - before[3][p] for p in wine if not wine[p].startswith("wineserver"))
                          / CLK_TCK / dt)
            x.append(100 * (after[4] - before[4]) / CLK_TCK / dt)
            rss.append(status_kb(pid, "VmRSS"))
            before = after
        last_switches = (process_switches(pid), sum(process_switches(p) for p in servers))
        last_threads = threads(pid)
        end = {k: status_kb(pid, k) for k in ("VmRSS", "RssAnon", "RssFile", "VmHWM")}
        woke = sorted(((last_threads[t][2] - first_threads[t][2], last_threads[t][1] - first_threads[t][1],
                        t, last_threads[t][0]) for t in last_threads if t in first_threads), reverse=True)
        wine_rss = {f"{wine[p]} ({p})": status_kb(p, "VmRSS") for p in wine}
    finally:
        if process.poll() is None:
            app.stop(process, pid or app.pid_of(process))
    return {"cpu": cpu, "run_time": run_time, "wineserver": server, "wine_others": others, "xvfb": x,
            "ready": ready, "end": end, "rss": rss, "threads": len(last_threads), "seconds": seconds,
            # Each thread's growth, or all of a thread new at the end (one that
            # ended during the stretch drops out).
            "wakeups": sum(last_threads[t][2] - (first_threads[t][2] if t in first_threads else 0)
                           for t in last_threads) / seconds,
            "wineserver_wakeups": (last_switches[1] - first_switches[1]) / seconds,
            "woke": [(sw / seconds, 100 * tk / CLK_TCK / seconds, tid, name, tid == pid) for sw, tk, tid, name in woke[:6]],
            "wine_rss": wine_rss, "wine_names": sorted(set(wine.values()))}


# --- report ---------------------------------------------------------------

def spread(values, unit="", digits=1):
    if not values:
        return "-"
    f = f"{{:.{digits}f}}"
    return (f"{f.format(statistics.median(values))}{unit} ({f.format(min(values))}–{f.format(max(values))})")


def ratio(linux, wine):
    if not linux or not wine or statistics.median(linux) <= 0:
        return "-"
    return f"{statistics.median(wine) / statistics.median(linux):.1f} ×"


def print_table(rows):
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for k, r in enumerate(rows):
        print("  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip())
        if k == 0:
            print("  ".join("-" * w for w in widths))


def report(args, figures, machine, loads):
    lin, wine = figures.get("Linux", {}), figures.get("Wine", {})
    print()
    print(f"Machine: {machine}")
    print(f"Load average (1 min) at the start / the end: {loads[0]:.2f} / {loads[1]:.2f}; "
          f"CPUs {sorted(os.sched_getaffinity(0))}")
    print(f"Qt platform on Xvfb: Linux xcb, Wine {args.wine_platform}; the road offscreen on both.")
    if args.windows_deployed:
        print(f"brenvik.exe of the deployed folder {args.windows_deployed}")
    print("Median (min–max); road figures also p95. Wine figures are Wine on Linux, not Windows.")
    print()
    rows = [("Figure", "Linux", "Wine", "Wine / Linux")]

    def add(label, key, digits=1, unit=" ms"):
        a, b = lin.get(key, []), wine.get(key, [])
        if a or b:
            rows.append((label, spread(a, unit, digits), spread(b, unit, digits), ratio(a, b)))

    for key, what in (("road-text", "text message"), ("road-document", f"document message ({args.doc_size // 1000} kB PDF)")):
        a, b = lin.get(key, []), wine.get(key, [])
        if a or b:
            rows.append((f"Road, {what}, minus the 1 s pause (n={args.files})", spread(a, " ms", 2),
                         spread(b, " ms", 2), ratio(a, b)))
            rows.append(("  p95", f"{wp.percentile(a, 95):.2f} ms" if a else "-",
                         f"{wp.percentile(b, 95):.2f} ms" if b else "-", ""))
    add(f"Start to window mapped (n={args.starts})", "mapped")
    add(f"Start to window drawn (n={args.starts})", "painted")
    add(f"  an empty Qt window: mapped (n={args.starts})", "empty-mapped")
    add(f"  an empty Qt window: drawn (n={args.starts})", "empty-painted")
    add(f"  Wine not running yet: mapped (n={args.cold_starts})", "cold-mapped")
    add(f"  Wine not running yet: drawn (n={args.cold_starts})", "cold-painted")
    li, wi = lin.get("idle"), wine.get("idle")
    if li or wi:
        n = f"{args.idle_windows} × {args.idle_seconds / args.idle_windows:.0f} s"
        pick = lambda d, k: d[k] if d else []  # noqa: E731
        rows.append((f"Idle CPU, connected, brenvik's process, % of one core ({n})", spread(pick(li, "cpu"), " %", 3),
                     spread(pick(wi, "cpu"), " %", 3), ratio(pick(li, "cpu"), pick(wi, "cpu"))))
        rows.append(("  the same from the threads' run time", spread(pick(li, "run_time"), " %", 3),
                     spread(pick(wi, "run_time"), " %", 3), ratio(pick(li, "run_time"), pick(wi, "run_time"))))
        if wi:
            rows.append(("  wineserver (apart)", "-", spread(wi["wineserver"], " %", 3), ""))
            rows.append(("  Wine's other processes of the prefix (apart)", "-", spread(wi["wine_others"], " %", 3), ""))
        rows.append(("  Xvfb (apart)", spread(pick(li, "xvfb"), " %", 3), spread(pick(wi, "xvfb"), " %", 3), ""))
        rows.append(("Idle wake-ups (context switches of all threads)/s",
                     f"{li['wakeups']:.1f}" if li else "-", f"{wi['wakeups']:.1f}" if wi else "-", ""))
        if wi:
            rows.append(("  wineserver's (apart)", "-", f"{wi['wineserver_wakeups']:.1f}", ""))
    le, we = lin.get("idle-empty"), wine.get("idle-empty")
    if le or we:
        pick = lambda d, k: d[k] if d else []  # noqa: E731
        rows.append(("Idle CPU of an empty Qt window, % of one core", spread(pick(le, "cpu"), " %", 3),
                     spread(pick(we, "cpu"), " %", 3), ratio(pick(le, "cpu"), pick(we, "cpu"))))
        if we:
            rows.append(("  wineserver (apart)", "-", spread(we["wineserver"], " %", 3), ""))
        rows.append(("  its wake-ups/s", f"{le['wakeups']:.1f}" if le else "-", f"{we['wakeups']:.1f}" if we else "-",
                     ""))
        if we:
            rows.append(("  wineserver's wake-ups/s (apart)", "-", f"{we['wineserver_wakeups']:.1f}", ""))
        for name, own, empty_one in (("Linux", li, le), ("Wine", wi, we)):
            if own and empty_one:
                total = statistics.median(own["cpu"]) + statistics.median(own["wineserver"] or [0])
                floor = statistics.median(empty_one["cpu"]) + statistics.median(empty_one["wineserver"] or [0])
                rows.append((f"  {name}: brenvik (+ wineserver) over the empty window (+ wineserver)",
                             f"{total:.3f} % / {floor:.3f} %", "", f"{total / floor:.1f} ×" if floor > 0 else "-"))
        for key, what in (("VmRSS", f"Resident memory, ready → after the {args.idle_seconds:.0f} s"),
                          ("RssAnon", "  of it anonymous (RssAnon)"), ("RssFile", "  of it file-backed (RssFile)")):
            cells = []
            for d in (li, wi):
                cells.append(f"{d['ready'][key] / 1024:.1f} → {d['end'][key] / 1024:.1f} MB" if d else "-")
            rows.append((what, *cells, ""))
        rows.append(("  threads", str(li["threads"]) if li else "-", str(wi["threads"]) if wi else "-", ""))
    print_table(rows)
    for name, d in (("Linux", li), ("Wine", wi)):
        if not d:
            continue
        print(f"\n{name}, idle: the threads that woke most (context switches/s, % of one core):")
        for sw, cpu, tid, comm, main in d["woke"]:
            print(f"  {tid:>8} {comm:<16} {sw:7.1f}/s {cpu:6.3f} %{'  (main thread)' if main else ''}")
        print(f"{name}, idle: VmRSS at the end of each stretch: "
              + ", ".join(f"{v / 1024:.1f}" for v in d["rss"]) + " MB")
        if d.get("wine_rss"):
            print(f"{name}: Wine's other processes, resident: "
                  + ", ".join(f"{k} {v / 1024:.1f} MB" for k, v in sorted(d["wine_rss"].items())))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-ci", help="Linux build folder (brenvik, the simulator)")
    parser.add_argument("--windows-build", default="build-windows", help="Windows build folder (brenvik.exe)")
    parser.add_argument("--windows-deployed",
                        help="run brenvik.exe of this tools/windows/deploy folder instead of the build's")
    parser.add_argument("--empty-linux", help="tools/bench/window_empty.cpp built for Linux")
    parser.add_argument("--empty-wine", help="tools/bench/window_empty.cpp built with mingw-w64")
    parser.add_argument("--wineprefix", help="the run's Wine prefix (default: WINDOWS_BUILD/wine-bench)")
    parser.add_argument("--window-shown", required=True, help="the built tools/bench/window_shown.c")
    parser.add_argument("--figures", default="road,start,idle,idle-empty",
                        help="any of road, start, idle, idle-empty (the empty Qt window's idle, the floor)")
    parser.add_argument("--platforms", default="Linux,Wine")
    parser.add_argument("--wine-platform", default="windows",
                        help="Qt platform of brenvik.exe on Xvfb (e.g. windows:fontengine=directwrite)")
    parser.add_argument("--files", type=int, default=30, help="files per road figure")
    parser.add_argument("--doc-size", type=int, default=200_000, help="the document's size in bytes")
    parser.add_argument("--starts", type=int, default=11)
    parser.add_argument("--cold-starts", type=int, default=3)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--idle-windows", type=int, default=6)
    parser.add_argument("--keep", action="store_true", help="keep the run's folder (logs, outputs)")
    args = parser.parse_args()
    figures_wanted = set(args.figures.replace(",", " ").split())
    platforms = args.platforms.replace(",", " ").split()

    machine = (f"{subprocess.check_output(['lscpu'], text=True).split('Model name:')[1].splitlines()[0].strip()}, "
               f"{os.cpu_count()} cores, Linux {os.uname().release}, "
               f"{subprocess.check_output(['wine', '--version'], text=True, stderr=subprocess.DEVNULL).strip()}")
    loads = [os.getloadavg()[0]]
    apps = {}
    if "Linux" in platforms:
        apps["Linux"] = (wp.LinuxApp(args.build), "xcb")
    wine_app = None
    if "Wine" in platforms:
        wine_app = WineApp(args.windows_build, args.wineprefix or Path(args.windows_build) / "wine-bench",
                           args.windows_deployed)
        apps["Wine"] = (wine_app, args.wine_platform)

    # The floor under the start figures: tools/bench/window_empty.cpp built for
    # each platform, started the same way.
    empty = {}
    for name, program in (("Linux", args.empty_linux), ("Wine", args.empty_wine)):
        if program and name in apps:
            empty[name] = copy.copy(apps[name][0])
            empty[name].name = name + "-empty"
            setattr(empty[name], "bin" if name == "Linux" else "exe", Path(program).resolve())
    run = wp.Run(args.build, keep=args.keep)
    xvfb = None
    figures = {name: {} for name in apps}
    try:
        xvfb, display = start_xvfb(run.dir)
        os.environ["DISPLAY"] = display
        # Wine's programs draw on this display too, not on one of their prefix's own.
        os.environ["BRENVIK_WINE_DISPLAY"] = display
        os.environ["XDG_RUNTIME_DIR"] = str(run.dir / "runtime")
        (run.dir / "runtime").mkdir(mode=0o700)
        run.start_sim()
        if wine_app:
            print("== Wine: the prefix and its server on this run's X display", flush=True)
            wine_app.stop_server()
            wine_app.run_quietly("cmd", "/c", "exit")
        for name, (app, platform) in apps.items():
            if "road" in figures_wanted:
                print(f"== {name}: road, {args.files} text and {args.files} document files", flush=True)
                run.launcher = app
                figures[name]["road-text"], figures[name]["road-document"] = road_figures(run, args.files,
                                                                                          args.doc_size)
        for name, (app, platform) in apps.items():
            if "start" in figures_wanted:
                print(f"== {name}: 1 + {args.starts} starts", flush=True)
                figures[name]["mapped"], figures[name]["painted"] = window_starts(
                    app, run, run.dir, platform, args.window_shown, args.starts)
                if name in empty:
                    print(f"== {name}: 1 + {args.starts} starts of an empty Qt window", flush=True)
                    figures[name]["empty-mapped"], figures[name]["empty-painted"] = window_starts(
                        empty[name], run, run.dir, platform, args.window_shown, args.starts)
                if app is wine_app and args.cold_starts > 0:
                    print(f"== {name}: 1 + {args.cold_starts} starts with no Wine process running", flush=True)
                    figures[name]["cold-mapped"], figures[name]["cold-painted"] = window_starts(
                        app, run, run.dir, platform, args.window_shown, args.cold_starts, cold=wine_app)
        for name, (app, platform) in apps.items():
            if "idle" in figures_wanted:
                print(f"== {name}: idle, connected, {args.idle_seconds:.0f} s", flush=True)
                figures[name]["idle"] = idle_figures(app, run, run.dir, platform, args.idle_seconds,
                                                     args.idle_windows, xvfb.pid)
            if "idle-empty" in figures_wanted and name in empty:
                print(f"== {name}: idle, an empty Qt window, {args.idle_seconds:.0f} s", flush=True)
                figures[name]["idle-empty"] = idle_figures(empty[name], run, run.dir, platform, args.idle_seconds,
                                                           args.idle_windows, xvfb.pid, watching=False)
        loads.append(os.getloadavg()[0])
        report(args, figures, machine, loads)
    finally:
        try:
            run.close()
        finally:
            if wine_app:
                wine_app.stop_server()  # also whatever of the prefix still runs
            if xvfb:
                xvfb.terminate()
                xvfb.wait(10)


if __name__ == "__main__":
    main()
