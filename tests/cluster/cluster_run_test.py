#!/usr/bin/python3
"""scripts/cluster-run.py on a local Dask cluster of two worker processes, against the tool run
directly on each archive.

  cluster_run_test.py TOOL SCRIPT

1. Twenty small archives written here (gzip per record, one plain, one with a broken record,
   two with one base name in two folders) through the script's own local cluster: each
   NAME.jsonl and NAME.errors equal byte for byte to `TOOL -warc A -json -silent SWITCHES`.
2. A cluster started here, the script pointed at its scheduler, and the worker running the
   large archive's tool killed while the tool runs: the task runs again, the outputs are whole,
   none doubled, no temporary file left, the tool of the lost worker gone, the retry counted.

Everything listens on 127.0.0.1; every wait has a deadline. Exit status 0 when all holds, 1 when
something differs, 77 (skipped) without python3-distributed.
"""
import gzip
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time
import uuid

try:
    from distributed import Client, LocalCluster
except ModuleNotFoundError:
    print("SKIP: %s cannot import distributed (scripts/setup.sh test installs "
          "python3-distributed)" % sys.executable)
    sys.exit(77)

SWITCHES = ["-links", "-absolute"]
WHOLE_TEST_SECONDS = 280   # under ctest's 300
SCRIPT_SECONDS = 150       # one run of the script
LARGE_PAGES = 60000        # pages of the archive whose worker is killed
SUMMARY = re.compile(r"^Summary: (\d+) archives, (\d+) done, (\d+) failed, (\d+) retried, "
                     r"(\d+) pages, \d+\.\d\d seconds, \d+\.\d pages per second$", re.M)


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


# A small WARC writer: warcinfo, request and response records, one gzip member each.
def record(rng, kind, uri, payload, content_type):
    head = (f"WARC/1.0\r\nWARC-Type: {kind}\r\n"
            + (f"WARC-Target-URI: {uri}\r\n" if uri else "")
            + f"WARC-Date: 2026-01-02T03:04:{rng.randrange(60):02d}Z\r\n"
            f"WARC-Record-ID: <urn:uuid:{uuid.UUID(int=rng.getrandbits(128), version=4)}>\r\n"
            f"Content-Type: {content_type}\r\nContent-Length: {len(payload)}\r\n\r\n")
    return head.encode() + payload + b"\r\n\r\n"


def page(rng, number):
    links = "".join(f'<li><a href="{rng.choice(["/p/", "q/", "../r/", "?s="])}'
                    f'{rng.randrange(999)}">link {i}</a>' for i in range(rng.randint(1, 6)))
    return (f"<!DOCTYPE html><html><head><title>Page {number}</title>"
            f'<base href="http://127.0.0.1/site/{number}/"></head><body><ul>{links}</ul>'
            f'<img src="/img/{number}.png" alt="x"><p>caf\u00e9 &amp; text {number}</p>'
            "</body></html>").encode()


def http_response(content_type, body):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
            % (content_type, len(body))) + body


def archive_records(rng, first, pages):
    """warcinfo, an image's response (not a page), then each page's request and response."""
    records = [record(rng, "warcinfo", None, b"software: cluster test\r\n",
                      "application/warc-fields"),
               record(rng, "response", f"http://127.0.0.1/img/{first}.png",
                      http_response(b"image/png", b"\x89PNG\r\n\x1a\n" + bytes(range(64))),
                      "application/http; msgtype=response")]
    for number in range(first, first + pages):
        uri = f"http://127.0.0.1/site/{number}/index.html"
        request = f"GET /site/{number}/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
        records.append(record(rng, "request", uri, request, "application/http; msgtype=request"))
        records.append(record(rng, "response", uri,
                              http_response(b"text/html; charset=utf-8", page(rng, number)),
                              "application/http; msgtype=response"))
    return records


def write_archive(path, records, gzipped=True):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        for data in records:
            out.write(gzip.compress(data, compresslevel=1, mtime=0) if gzipped else data)


def direct(tool, archive):
    """The tool run on one machine: (exit status, standard output, standard error)."""
    done = subprocess.run([tool, "-warc", archive, "-json", "-silent"] + SWITCHES,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=SCRIPT_SECONDS)
    return done.returncode, done.stdout, done.stderr


def run_script(tool, script, arguments):
    done = subprocess.run([sys.executable, script, "--tool", tool, *arguments, "--", *SWITCHES],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=SCRIPT_SECONDS)
    return done.returncode, done.stdout, done.stderr


def summary(stdout):
    found = SUMMARY.findall(stdout)
    expect(len(found) == 1, f"no single summary line in:\n{stdout}")
    return tuple(int(x) for x in found[0])


def check_outputs(tool, out_dir, names):
    """Every archive's two files equal to a direct run, nothing else in the folder; returns the
    direct runs' exit statuses and the pages they printed in all (every archive prints some)."""
    expected = {f"{name}.{kind}" for name in names.values() for kind in ("jsonl", "errors")}
    present = set(os.listdir(out_dir))
    expect(present == expected, f"{out_dir}: unexpected {sorted(present - expected)}, "
                                f"missing {sorted(expected - present)}")
    statuses, pages = {}, 0
    for archive, name in names.items():
        status, stdout, stderr = direct(tool, archive)
        statuses[archive] = status
        expect(stdout.count(b"\n") > 0, f"{name}: the direct run printed nothing")
        # Every page of these archives has links, and every record its own id.
        pages += len(set(re.findall(rb'"warc_record_id":"([^"]*)"', stdout)))
        for kind, want in (("jsonl", stdout), ("errors", stderr)):
            with open(os.path.join(out_dir, f"{name}.{kind}"), "rb") as got:
                expect(got.read() == want, f"{name}.{kind} differs from the direct run")
    return statuses, pages


def small_archives(root):
    """The twenty archives of the first run, by path, with their output names (None: hashed)."""
    rng = random.Random(7)
    names = {}
    for i in range(16):
        path = os.path.join(root, "crawl", f"site-{i:02d}.warc.gz")
        write_archive(path, archive_records(rng, 100 * i, rng.randint(1, 12)))
        names[path] = os.path.basename(path)
    plain = os.path.join(root, "crawl", "plain.warc")
    write_archive(plain, archive_records(rng, 2000, 5), gzipped=False)
    names[plain] = "plain.warc"
    # Cut inside its last record's gzip member: the pages before it print, the run fails.
    broken = os.path.join(root, "crawl", "broken.warc.gz")
    write_archive(broken, archive_records(rng, 3000, 4))
    with open(broken, "r+b") as out:
        out.truncate(os.path.getsize(broken) - 40)
    names[broken] = "broken.warc.gz"
    for folder in ("a", "b"):
        path = os.path.join(root, folder, "same.warc.gz")
        write_archive(path, archive_records(rng, 4000 if folder == "a" else 5000, 3))
        names[path] = None
    return names


def first_run(tool, script, root):
    archives = small_archives(root)
    out_dir = os.path.join(root, "out-local")
    status, stdout, stderr = run_script(
        tool, script, ["--workers", "2", "--out", out_dir, "--task-timeout", "60"] + list(archives))
    named = dict(re.findall(r"^Named: (\S+) -> (\S+)$", stdout, re.M))
    same = [path for path, name in archives.items() if name is None]
    expect(sorted(named) == sorted(same), f"Named lines: {named}")
    expect(all(re.fullmatch(r"same\.warc\.gz~[0-9a-f]{8}", named[p]) for p in same)
           and named[same[0]] != named[same[1]], f"hashed names: {named}")
    archives.update(named)

    statuses, pages = check_outputs(tool, out_dir, archives)
    broken = os.path.join(root, "crawl", "broken.warc.gz")
    errors = os.path.getsize(os.path.join(out_dir, "broken.warc.gz.errors"))
    expect(statuses[broken] == 1 and errors > 0,
           "the broken archive did not fail with error lines when run directly")
    expect(all(s == 0 for a, s in statuses.items() if a != broken),
           f"direct runs failed: {statuses}")
    expect(status == 1, f"exit status {status} with a failed archive; stderr:\n{stderr}")
    expect(summary(stdout) == (20, 19, 1, 0, pages), f"summary:\n{stdout}")
    expect(re.search(rf"^Failed: {re.escape(broken)}: tool exit status 1 ", stdout, re.M),
           f"no Failed line for the broken archive:\n{stdout}")
    print(f"local cluster: 20 archives, {pages} pages, outputs equal to direct runs")


def tool_of(worker_pids, archive):
    """(worker pid, tool pid) of a tool running on the archive as a child of a worker."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                parent = int(stat.read().rsplit(b")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
        except (OSError, ValueError, IndexError):
            continue  # gone meanwhile
        if parent in worker_pids and os.fsencode(archive) in arguments:
            return parent, int(entry)
    return None


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()[0] == b"Z"
    except FileNotFoundError:
        return True


def second_run(tool, script, root):
    rng = random.Random(11)
    large = os.path.join(root, "big", "large.warc.gz")
    write_archive(large, archive_records(rng, 100000, LARGE_PAGES))
    archives = {large: "large.warc.gz"}
    for i in range(5):
        path = os.path.join(root, "big", f"small-{i}.warc.gz")
        write_archive(path, archive_records(rng, 1000 * i, 4))
        archives[path] = os.path.basename(path)
    out_dir = os.path.join(root, "out-scheduler")

    cluster = client = script_run = None
    try:
        # Status pages on loopback too: without an address they listen on every interface.
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address="127.0.0.1:0",
                               worker_dashboard_address="127.0.0.1:0")
        client = Client(cluster, timeout="30s")
        client.wait_for_workers(2, timeout=60)
        worker_pids = set(client.run(os.getpid).values())
        script_run = subprocess.Popen(
            [sys.executable, script, "--tool", tool, "--scheduler", cluster.scheduler_address,
             "--out", out_dir, "--task-timeout", "120"] + list(archives) + ["--"] + SWITCHES,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        deadline = time.monotonic() + 60
        found = None
        while found is None and script_run.poll() is None and time.monotonic() < deadline:
            found = tool_of(worker_pids, large)
            time.sleep(0.005)
        expect(found is not None, "the large archive's tool was never seen running on a worker")
        worker_pid, tool_pid = found
        os.kill(worker_pid, signal.SIGKILL)
        # Mid-run, the output is only under the attempt's temporary name.
        present = os.listdir(out_dir)
        expect("large.warc.gz.jsonl" not in present and
               any(re.fullmatch(r"\.large\.warc\.gz\..+\.jsonl\.tmp", f) for f in present),
               f"while the tool ran, the output folder held {sorted(present)}")

        # The tool goes with its worker at once; left alone it would run for seconds more.
        deadline = time.monotonic() + 1
        while not gone(tool_pid) and time.monotonic() < deadline:
            time.sleep(0.01)
        expect(gone(tool_pid), "the tool of the killed worker runs on")

        stdout, stderr = script_run.communicate(timeout=SCRIPT_SECONDS)
        expect(script_run.returncode == 0,
               f"exit status {script_run.returncode}; stdout:\n{stdout}\nstderr:\n{stderr}")
        statuses, pages = check_outputs(tool, out_dir, archives)
        expect(all(s == 0 for s in statuses.values()), f"direct runs failed: {statuses}")
        expect(pages >= LARGE_PAGES, f"only {pages} pages in all")
        counts = summary(stdout)
        expect(counts[:3] == (6, 6, 0) and counts[3] >= 1 and counts[4] == pages,
               f"summary:\n{stdout}")
        expect(re.search(rf"^Retried: {re.escape(large)}: [2-9] attempts$", stdout, re.M),
               f"no Retried line for the large archive:\n{stdout}")
        print(f"worker {worker_pid} killed while its tool ran: retried, {pages} pages, outputs "
              "whole and equal to direct runs, no temporary file left")
    finally:
        if script_run is not None and script_run.poll() is None:
            script_run.kill()
            script_run.wait(timeout=30)
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close(timeout=30)


def on_alarm(signum, frame):
    raise Failure(f"the test ran longer than {WHOLE_TEST_SECONDS} seconds")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 1
    tool, script = (os.path.abspath(arg) for arg in sys.argv[1:])
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(WHOLE_TEST_SECONDS)
    try:
        with tempfile.TemporaryDirectory(prefix="cluster-run-test-") as root:
            first_run(tool, script, root)
            second_run(tool, script, root)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
