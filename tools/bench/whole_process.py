#!/usr/bin/env python3
"""Whole-process figures of the notification road: the real brenvik binary
(offscreen, a data folder of its own) against the real gateway simulator on
127.0.0.1. Both run as child processes of this script and inherit its CPU
affinity, so `taskset -c 2-5 tools/bench/road` pins all three.

  road     text-message files one after the other: time from the file's
           creation to the simulator's receipt of the whole send request,
           minus the 1 s settling pause the program waits before it reads.
  big-pdf  one document message of a 25 MB PDF to one recipient: the same
           overhead, set against a bare sender (this script posting the same
           body to the same simulator), and the peak resident memory of
           brenvik above its idle figure.

The times on both sides are CLOCK_MONOTONIC (time.monotonic_ns() here, the
simulator's headers_mono_ns / received_mono_ns), the machine's one clock.
"""

import argparse
import base64
import http.client
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

SETTLE_PAUSE_MS = 1000.0
API_KEY = "bench-key"
SESSION = "bench"


def percentile(values, q):
    """Nearest-rank percentile (q in 0..100) of a non-empty list."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * q // 100))  # ceil
    return ordered[int(rank) - 1]


def wait_until(predicate, limit_s, step_s=0.005, what="condition"):
    deadline = time.monotonic() + limit_s
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(step_s)


def proc_status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


class LinuxApp:
    """Starts and ends the Linux brenvik binary of a build folder."""

    name = "Linux"

    def __init__(self, build_dir, wrap=""):
        self.bin = Path(build_dir).resolve() / "app/shell/brenvik"
        self.wrap = wrap.split()
        if not self.bin.exists():
            sys.exit(f"missing {self.bin}: build the brenvik target first")

    def path(self, p):
        """A file's name as the program sees it."""
        return str(p)

    def popen(self, data, platform, cwd, stdout, stderr, front=()):
        """Starts brenvik with `data` as ALLUSERSPROFILE and the given Qt
        platform plugin; `front` goes before the command (e.g. window_shown)."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "WAYLAND_DISPLAY")
               and not (platform == "offscreen" and k == "DISPLAY")}
        env.update({
            "ALLUSERSPROFILE": str(data),
            "QT_QPA_PLATFORM": platform,
            # The update check goes to a loopback proxy that is not there.
            "https_proxy": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9",
            "no_proxy": "127.0.0.1,localhost",
        })
        return subprocess.Popen(list(front) + self.wrap + [str(self.bin)], env=env, cwd=cwd,
                                stdout=stdout, stderr=stderr)

    def pid_of(self, process):
        """The process id of brenvik itself, whose figures /proc gives."""
        return process.pid

    def stop(self, process, pid):
        """The orderly end (SIGTERM); returns once the started process is reaped."""
        os.kill(pid, signal.SIGTERM)
        process.wait(20)


class Run:
    """A simulator and a brenvik instance in a temporary folder."""

    def __init__(self, build_dir, keep=False, wrap="", app=None):
        self.build = Path(build_dir).resolve()
        self.sim_bin = self.build / "tools/gateway-sim/brenvik-gateway-sim"
        if not self.sim_bin.exists():
            sys.exit(f"missing {self.sim_bin}: build the brenvik-gateway-sim target first")
        self.launcher = app or LinuxApp(self.build, wrap)
        self.dir = Path(tempfile.mkdtemp(prefix="brenvik-bench-"))
        self.keep = keep
        self.data = self.dir / "data"
        self.watch = self.dir / "watch"
        self.docs = self.dir / "documents"
        for d in (self.data, self.watch, self.docs):
            d.mkdir()
        self.sim = None
        self.app = None
        self.app_pid = None
        self.seen_seq = 0

    # -- the simulator ------------------------------------------------------
    def start_sim(self):
        port_file = self.dir / "sim.port"
        self.sim = subprocess.Popen(
            [str(self.sim_bin), "--api-key", API_KEY, "--session", SESSION, "--port-file", str(port_file)],
            stdout=open(self.dir / "sim.stdout", "wb"), stderr=open(self.dir / "sim.stderr", "wb"))
        port = wait_until(lambda: port_file.exists() and port_file.read_text().strip(), 10, what="the simulator")
        self.base_url = f"http://127.0.0.1:{int(port)}/"

    def sim_get(self, path):
        with urllib.request.urlopen(self.base_url + path, timeout=30) as answer:
            return json.loads(answer.read())

    def next_request(self, target, limit_s):
        """The first recorded call to `target` after those already taken."""
        def find():
            for entry in self.sim_get("_sim/requests"):
                if entry["seq"] > self.seen_seq and entry["target"] == target and entry["status"] != 0:
                    return entry
            return None
        entry = wait_until(find, limit_s, step_s=0.02, what="a request to " + target)
        self.seen_seq = entry["seq"]
        return entry

    # -- brenvik ------------------------------------------------------------
    def start_app(self, ready_s=30, rewrite_config=True):
        config_dir = self.data / "Brenvik"
        config_dir.mkdir(exist_ok=True)
        logs = config_dir / "logs"
        if logs.exists():
            shutil.rmtree(logs)  # each instance's log on its own
        if rewrite_config:
            self.write_config(config_dir)
        self.app = self.launcher.popen(self.data, "offscreen", self.dir,
                                       open(self.dir / "brenvik.stdout", "wb"), open(self.dir / "brenvik.stderr", "wb"))
        wait_until(lambda: "\U0001F440 Watching directory: " in self.log_text(), ready_s, step_s=0.05,
                   what="brenvik to watch its folder")
        self.app_pid = self.launcher.pid_of(self.app)

    def write_config(self, config_dir):
        (config_dir / "config.json").write_text(json.dumps({
            "whatsapp": {"base_url": self.base_url, "api_key": API_KEY, "session": SESSION},
            "directory": {"watch_directories": self.launcher.path(self.watch)},
            "company_details": {"name": "Bench Traders"},
        }, indent=4))

    def stop_app(self):
        self.launcher.stop(self.app, self.app_pid)
        self.app = None
        self.app_pid = None

    def log_text(self):
        logs = sorted((self.data / "Brenvik" / "logs").glob("app_*.log"))
        return logs[-1].read_text(encoding="utf-8", errors="replace") if logs else ""

    def count_in_log(self, text):
        return self.log_text().count(text)

    def drop_notification(self, name, body):
        """Creates the file in the watch folder; returns the clock reading
        taken just before its creation."""
        created = time.monotonic_ns()
        with open(self.watch / name, "w", encoding="utf-8") as f:
            f.write(body)
        return created

    def close(self):
        if self.app and self.app.poll() is None and self.app_pid is not None:
            try:
                self.stop_app()
            except (OSError, subprocess.TimeoutExpired):
                pass
        for p in (self.app, self.sim):
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.keep:
            print(f"kept {self.dir}", file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


def notification(mobile, path=None):
    body = (f"<ENVELOPE><BODY><VOUCHER>invoice</VOUCHER><MOBILE>{mobile}</MOBILE><PARTY>Ravi Kumar</PARTY>"
            "<TRN_NO>INV-2024-0417</TRN_NO><TRN_DATE>17-Apr-2024</TRN_DATE><AMOUNT>12,450.00</AMOUNT>")
    if path:
        body += f"<PATH>{path}</PATH>"
    return body + "</BODY></ENVELOPE>\n"


def overhead_ms(created_ns, entry):
    return (entry["received_mono_ns"] - created_ns) / 1e6 - SETTLE_PAUSE_MS


def summary(name, values):
    return (f"{name}: median {statistics.median(values):.2f} ms, p95 {percentile(values, 95):.2f} ms, "
            f"min {min(values):.2f} ms, max {max(values):.2f} ms (n={len(values)})")


def config_writes(run):
    """How often brenvik wrote config.json so far in this instance's run."""
    out = run.dir / "brenvik.stdout"
    return out.read_text(errors="replace").count("Info: Configuration saved to ") if out.exists() else 0


def start_bare_watcher(run, program):
    """tools/bench/bare_watcher.c on a folder of its own, posting to the simulator."""
    folder = run.dir / "watch-bare"
    folder.mkdir(exist_ok=True)
    process = subprocess.Popen([program, str(folder), run.base_url + "sendText", API_KEY, SESSION],
                               stdout=subprocess.PIPE, stderr=open(run.dir / "bare.stderr", "wb"))
    if process.stdout.readline().strip() != b"watching":
        sys.exit("the bare watcher did not start")
    return process, folder


def road(run, files, document=None, bare=None):
    """Text-message files (or, with `document`, document messages of that
    file) one after the other; returns each one's overhead in ms. With
    `bare` (a bare watcher's folder), each file of brenvik's is followed by
    the same file for the bare watcher, so both meet the same load."""
    target, sent = ("/sendFile", "\u2705 Sent media to ") if document else ("/sendText", "\u2705 Sent text to ")
    path = run.launcher.path(document) if document else None
    overheads, bare_overheads = [], []
    writes_before = config_writes(run)
    for i in range(files):
        # Names of their own per program and kind: a later road in the same
        # folder must create new files, not rewrite ones already sent.
        name = f"road-{run.launcher.name.lower()}-{'document' if document else 'text'}-{i:03d}.xml"
        created = run.drop_notification(name, notification("9876543210", path))
        time.sleep(0.95)
        entry = run.next_request(target, 15)
        overheads.append(overhead_ms(created, entry))
        # The next file only once this one is done, so none waits behind another.
        wait_until(lambda: run.count_in_log(sent) >= i + 1, 15, what="the send's result")
        if bare is not None:
            name = f"bare-{i:03d}.xml"
            created = time.monotonic_ns()
            with open(bare / name, "w", encoding="utf-8") as f:
                f.write(notification("9876543210", path))
            time.sleep(0.95)
            bare_overheads.append(overhead_ms(created, run.next_request(target, 15)))
    print(summary(f"creation to receipt of {target[1:]}, minus the 1 s pause", overheads), flush=True)
    print(f"config.json writes during the road: {config_writes(run) - writes_before} ({files} files)", flush=True)
    if bare_overheads:
        print(summary("bare watcher (inotify, 1 s, read, one libcurl POST), the same", bare_overheads), flush=True)
        print(f"ratio brenvik / bare watcher: median "
              f"{statistics.median(overheads) / statistics.median(bare_overheads):.2f}, p95 "
              f"{percentile(overheads, 95) / percentile(bare_overheads, 95):.2f}", flush=True)
    return overheads


def write_pdf(path, size):
    rng = random.Random(42)
    with open(path, "wb") as f:
        f.write(b"%PDF-1.4\n")
        left = size - 9
        while left > 0:
            n = min(left, 1 << 20)
            f.write(rng.randbytes(n))
            left -= n


def document_body(pdf):
    """The sendFile body brenvik sends for this document, built whole."""
    url = "data:application/pdf;base64," + base64.b64encode(pdf.read_bytes()).decode("ascii")
    body = json.dumps({"chatId": "919876543210@c.us",
                       "file": {"mimetype": "application/pdf", "filename": pdf.name, "url": url},
                       "caption": "baseline", "session": SESSION}).encode("ascii")
    return body


def bare_send_ms(run, body):
    """A bare sender: this script connects and hands the whole body, built
    beforehand, to the kernel in one write. Returns the time from just
    before the connection to the simulator's receipt of the whole request,
    and the headers-to-body part of it."""
    host, port = run.base_url[len("http://"):].rstrip("/").split(":")
    started = time.monotonic_ns()
    connection = http.client.HTTPConnection(host, int(port), timeout=60)
    connection.request("POST", "/sendFile", body, {"X-Api-Key": API_KEY, "Content-Type": "application/json"})
    connection.getresponse().read()
    connection.close()
    entry = run.next_request("/sendFile", 60)
    return (entry["received_mono_ns"] - started) / 1e6, (entry["received_mono_ns"] - entry["headers_mono_ns"]) / 1e6


def big_pdf(run, size, repeats, bare_repeats):
    pdf = run.docs / "big.pdf"
    write_pdf(pdf, size)
    url_size = len("data:application/pdf;base64,") + (size + 2) // 3 * 4
    overheads, before_headers, transfer, peaks, bare, bare_transfer = [], [], [], [], [], []
    body = document_body(pdf) if bare_repeats > 0 else None
    for i in range(max(repeats, bare_repeats)):
        if i < repeats:
            # A fresh process each time: what an earlier send left in the heap
            # would otherwise be reused and hide the peak.
            run.start_app()
            pid = run.app_pid
            time.sleep(2)  # let start-up's allocations settle
            idle_kb = proc_status_kb(pid, "VmRSS")
            # Resets VmHWM to the current resident size (see proc(5), clear_refs).
            with open(f"/proc/{pid}/clear_refs", "w") as f:
                f.write("5")
            created = run.drop_notification(f"pdf-{i}.xml", notification("9876543210", pdf))
            time.sleep(0.95)
            entry = run.next_request("/sendFile", 120)
            wait_until(lambda: run.count_in_log("\u2705 Sent media to ") >= 1, 120, what="the send's result")
            peak_kb = proc_status_kb(pid, "VmHWM")
            run.stop_app()
            overheads.append(overhead_ms(created, entry))
            before_headers.append((entry["headers_mono_ns"] - created) / 1e6 - SETTLE_PAUSE_MS)
            transfer.append((entry["received_mono_ns"] - entry["headers_mono_ns"]) / 1e6)
            peaks.append((peak_kb - idle_kb) * 1024)
            print(f"  run {i + 1}: overhead {overheads[-1]:.1f} ms = {before_headers[-1]:.1f} ms to the headers + "
                  f"{transfer[-1]:.1f} ms body transfer; idle RSS {idle_kb / 1024:.1f} MiB, "
                  f"peak above idle {peaks[-1] / 1e6:.2f} MB", flush=True)
        # The bare sender takes turns with brenvik, so both meet the same load.
        if i < bare_repeats:
            whole, part = bare_send_ms(run, body)
            bare.append(whole)
            bare_transfer.append(part)
    print(f"document of {size / 1e6:.1f} MB, data URL {url_size / 1e6:.1f} MB")
    print(summary("creation to receipt of sendFile, minus the 1 s pause", overheads))
    print(summary("  of which creation to the request's headers, minus the pause", before_headers))
    print(summary("  of which the body's transfer (headers to whole body)", transfer))
    if bare:
        print(summary("bare sender (this script, the body built beforehand): connect to receipt", bare))
        print(summary("  of which the body's transfer (headers to whole body)", bare_transfer))
        print(f"ratio of the medians, brenvik / bare sender: {statistics.median(overheads) / statistics.median(bare):.2f}")
    print(f"peak resident memory above idle: median {statistics.median(peaks) / 1e6:.2f} MB, "
          f"max {max(peaks) / 1e6:.2f} MB (n={len(peaks)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("figure", choices=["road", "big-pdf"])
    parser.add_argument("--build", default="build", help="build folder with brenvik and the simulator")
    parser.add_argument("--files", type=int, default=100, help="road: number of text-message files")
    parser.add_argument("--bare-watcher", default="",
                        help="road: the bare watcher program (tools/bench/bare_watcher.c) to run side by side")
    parser.add_argument("--size", type=int, default=25_000_000, help="big-pdf: document size in bytes")
    parser.add_argument("--repeats", type=int, default=5, help="big-pdf: number of document messages")
    parser.add_argument("--bare", type=int, default=5,
                        help="big-pdf: number of bare sends to compare with (0 for none, e.g. for a large --size)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder (logs, outputs)")
    parser.add_argument("--wrap", default="",
                        help="a command put before brenvik's, e.g. a profiler's (the memory figure is then "
                             "the wrapper's)")
    args = parser.parse_args()

    print(f"affinity: CPUs {sorted(os.sched_getaffinity(0))}, load average {os.getloadavg()[0]:.1f}", flush=True)
    run = Run(args.build, keep=args.keep, wrap=args.wrap)
    try:
        run.start_sim()
        if args.figure == "road":
            run.start_app()
            print(f"config.json writes at the first start (a file written by hand): {config_writes(run)}", flush=True)
            bare = None
            if args.bare_watcher:
                bare_process, bare = start_bare_watcher(run, args.bare_watcher)
            try:
                road(run, args.files, bare=bare)
            finally:
                if bare is not None:
                    bare_process.terminate()
                    bare_process.wait(10)
            # Started again on the file it left: nothing to change, nothing written.
            run.stop_app()
            run.start_app(rewrite_config=False)
            print(f"config.json writes at a start with nothing to change: {config_writes(run)}", flush=True)
        else:
            big_pdf(run, args.size, args.repeats, args.bare)
    finally:
        run.close()


if __name__ == "__main__":
    main()
