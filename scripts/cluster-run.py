#!/usr/bin/python3
"""Runs quorvel over many web archives on a Dask cluster: one task per archive, each archive's
output written whole or not at all.

  cluster-run.py --out DIR [--scheduler tcp://HOST:PORT | --workers N] [--tool PATH]
                 [--retries N] [--task-timeout SECONDS] [--archives-from FILE]
                 [ARCHIVE ...] [-- SWITCH ...]

Each task runs `TOOL -warc ARCHIVE -json SWITCH...` on a worker. Its standard output
becomes DIR/NAME.jsonl and its standard error DIR/NAME.errors; both are written under a name
unique to the attempt in DIR and renamed into place when the tool has finished, so a task that
runs again after its worker was lost never leaves a partial or doubled file. NAME is the
archive's base name; archives of one run that share a base name (a/x.warc.gz, b/x.warc.gz) are
all named BASE~HASH instead, HASH being the first 8 hex digits of the SHA-256 of the archive's
absolute path, and the script prints which is which.

Without --scheduler, a local cluster of --workers processes (default: the number of cores), one
thread each, listening on 127.0.0.1 only. With --scheduler, the workers of that scheduler must
see the archives, DIR and TOOL at the same paths as this script does (a shared file system).
The tool pages an archive on threads of its own; one worker per core is the layout, so the
tool gets -jobs 1 unless the switches name another -jobs.

A task whose worker is lost runs again elsewhere: on the local cluster up to --retries times,
on a scheduler of your own as many times as its distributed.scheduler.allowed-failures says. A
task that raises (the tool cannot be started, DIR cannot be written) is retried --retries times.

TOOL defaults to build/quorvel beside this script's folder when it is there, else quorvel on
the PATH. The script needs Debian's python3-distributed, installed for /usr/bin/python3.

Standard output ends with a line per renamed (Named:), failed and retried archive, then
  Summary: A archives, D done, F failed, R retried, P pages, S.SS seconds, Q pages per second
where pages are the HTML pages the tool read (its own summary line, which it writes last on
standard error and which is left out of NAME.errors). Exit status 0 only when no archive failed (the tool's exit
status was 0 and the task did not fail for good); a bad command line is one error line on
standard error and exit status 1.
"""
import argparse
import collections
import hashlib
import os
import re
import shutil
import sys
import time
import uuid

# Switches the script itself gives the tool, or that would make it read something else.
RESERVED_SWITCHES = {"-warc", "-json", "-silent", "-list", "-in", "-url"}
TEMP_NAME = re.compile(r"^\.(.+)\.[0-9a-f]{32}\.(jsonl|errors)\.tmp$")  # .NAME.ATTEMPT.KIND.tmp
CONNECT_TIMEOUT = "30s"  # to reach a scheduler given with --scheduler
LOOPBACK_HTTP = "127.0.0.1:0"  # the local cluster's status pages


class UsageError(Exception):
    pass


SUMMARY = re.compile(rb"Summary: (\d+) pages, [^\n]*\n\Z")


def take_summary(errors_path):
    """The pages of the tool's summary line, which ends its error file; the line is cut off, so
    the file holds the archive's error lines alone. 0 when there is none (the tool died)."""
    with open(errors_path, "r+b") as errors:
        size = errors.seek(0, os.SEEK_END)
        errors.seek(max(0, size - 4096))
        tail = errors.read()
        found = SUMMARY.search(tail)
        if found is None:
            return 0
        errors.truncate(size - (len(tail) - found.start()))
        os.fsync(errors.fileno())
        return int(found.group(1))


def run_archive(tool, archive, name, out_dir, switches, timeout, topic):
    """One attempt at one archive on a worker: returns the pages written and why the archive
    failed (None when it did not). Raises OSError when the tool cannot be started or DIR cannot
    be written; leaves no temporary file either way."""
    import ctypes
    import signal
    import subprocess
    import distributed

    # The scheduler counts the attempts that started: an archive with two was retried. The
    # client's call returns once the scheduler has the event, so a worker lost a moment later
    # cannot take it along (the worker's own log_event only queues it).
    distributed.get_client().log_event(topic, name)

    worker_pid = os.getpid()
    prctl = ctypes.CDLL(None, use_errno=True).prctl

    def die_with_worker():
        # A lost worker takes its tool with it, so no orphan writes on after the retry began.
        prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
        if os.getppid() != worker_pid:
            os._exit(1)

    attempt = uuid.uuid4().hex
    temps = {kind: os.path.join(out_dir, f".{name}.{attempt}.{kind}.tmp")
             for kind in ("jsonl", "errors")}
    try:
        with open(temps["jsonl"], "wb") as out, open(temps["errors"], "wb") as err:
            try:
                status = subprocess.run(
                    [tool, "-warc", archive, "-json", *switches],
                    stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout,
                    preexec_fn=die_with_worker).returncode
            except subprocess.TimeoutExpired:
                return {"pages": 0, "reason": f"timed out after {timeout:g} seconds"}
            os.fsync(out.fileno())
            os.fsync(err.fileno())
        pages = take_summary(temps["errors"])
        os.replace(temps["errors"], os.path.join(out_dir, name + ".errors"))
        os.replace(temps["jsonl"], os.path.join(out_dir, name + ".jsonl"))
        temps.clear()
        if status == 0:
            reason = None
        elif status > 0:
            reason = f"tool exit status {status} (see {name}.errors)"
        else:
            reason = f"tool killed by signal {-status} (see {name}.errors)"
        return {"pages": pages, "reason": reason}
    finally:
        for path in temps.values():
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass


def split_switches(argv):
    """The script's own arguments and the tool's switches (everything after the first --)."""
    if "--" in argv:
        at = argv.index("--")
        return argv[:at], argv[at + 1:]
    return argv, []


def read_list(path):
    """Archive paths from a file (- is standard input): one a line, blank and # lines skipped."""
    try:
        if path == "-":
            text = sys.stdin.buffer.read()
        else:
            with open(path, "rb") as source:
                text = source.read()
    except OSError as error:
        raise UsageError(f"cannot read the list {path}: {error.strerror}")
    lines = (os.fsdecode(line.rstrip(b"\r")) for line in text.split(b"\n"))
    return [line for line in lines if line.strip() and not line.startswith("#")]


def output_names(archives):
    """Each archive's output name (archives are absolute paths, each listed once)."""
    per_base = collections.Counter(os.path.basename(path) for path in archives)
    names = []
    for path in archives:
        base = os.path.basename(path)
        if per_base[base] > 1:
            base += "~" + hashlib.sha256(os.fsencode(path)).hexdigest()[:8]
        names.append(base)
    if len(set(names)) != len(names):
        raise UsageError("two archives' output names clash; run them in separate folders")
    return names


def default_tool():
    beside = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                          "build", "quorvel")
    if os.access(beside, os.X_OK):
        return beside
    return shutil.which("quorvel")


def parse_arguments(argv):
    own, switches = split_switches(argv)
    parser = argparse.ArgumentParser(
        prog="cluster-run.py", usage="%(prog)s --out DIR [options] [ARCHIVE ...] [-- SWITCH ...]",
        description="Runs quorvel -warc on each archive as a task of a Dask cluster.")
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="folder of the outputs (NAME.jsonl, NAME.errors); made if missing")
    parser.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                        help="a running scheduler (default: a local cluster on 127.0.0.1)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
    parser.add_argument("--tool", metavar="PATH",
                        help="the tool (default: build/quorvel beside scripts/, else the PATH)")
    parser.add_argument("--retries", type=int, default=3, metavar="N",
                        help="runs again of a task that raised or lost its worker (default 3)")
    parser.add_argument("--task-timeout", type=float, metavar="SECONDS",
                        help="the longest one archive may take (default: no limit)")
    parser.add_argument("--archives-from", metavar="FILE",
                        help="archive paths, one a line (- for standard input)")
    parser.add_argument("archives", nargs="*", metavar="ARCHIVE")
    # argparse reports its own errors (usage and exit status 2); ours are one line and status 1.
    parser.error = lambda message: (_ for _ in ()).throw(UsageError(message))
    options = parser.parse_args(own)
    options.switches = switches

    if options.scheduler and options.workers is not None:
        raise UsageError("--workers is for the local cluster; leave it out with --scheduler")
    if options.workers is not None and options.workers < 1:
        raise UsageError("--workers needs a count of 1 or more")
    if options.retries < 0:
        raise UsageError("--retries needs a count of 0 or more")
    if options.task_timeout is not None and not options.task_timeout > 0:
        raise UsageError("--task-timeout needs a number of seconds above 0")
    for switch in switches:
        if switch in RESERVED_SWITCHES:
            raise UsageError(f"the switch {switch} is the script's own; leave it out after --")
    # One single-threaded worker per core: more pages in flight per tool would only make the
    # tools of one machine compete for its cores.
    if not any(s.lstrip("-").lower() == "jobs" for s in switches):
        options.switches = switches + ["-jobs", "1"]

    listed = list(options.archives)
    if options.archives_from:
        listed += read_list(options.archives_from)
    if not listed:
        raise UsageError("no archives (give paths or --archives-from FILE)")
    archives = []
    seen = set()
    for path in listed:
        absolute = os.path.abspath(path)
        if not os.path.isfile(absolute):
            raise UsageError(f"not a file: {path}")
        if absolute in seen:
            raise UsageError(f"archive listed twice: {path}")
        seen.add(absolute)
        archives.append(absolute)
    options.archives = archives
    options.names = output_names(archives)

    options.tool = options.tool or default_tool()
    if not options.tool:
        raise UsageError("no tool: build/quorvel is missing and quorvel is not on the PATH; "
                         "give --tool")
    options.tool = os.path.abspath(options.tool)
    if not (os.path.isfile(options.tool) and os.access(options.tool, os.X_OK)):
        raise UsageError(f"the tool is not an executable file: {options.tool}")

    options.out = os.path.abspath(options.out)
    try:
        os.makedirs(options.out, exist_ok=True)
    except OSError as error:
        raise UsageError(f"cannot make the output folder {options.out}: {error.strerror}")
    return options


def remove_leftovers(out_dir, names):
    """Deletes the temporary files of attempts that died with their worker."""
    wanted = set(names)
    for entry in os.listdir(out_dir):
        match = TEMP_NAME.match(entry)
        if match and match.group(1) in wanted:
            try:
                os.unlink(os.path.join(out_dir, entry))
            except FileNotFoundError:
                pass


def run(options, client):
    """Runs every archive; returns the exit status after printing the summary."""
    from distributed import as_completed

    run_id = uuid.uuid4().hex
    topic = "quorvel-attempt-" + run_id
    attempts = collections.Counter()
    client.subscribe_topic(topic, lambda event: attempts.update([event[1]]))

    start = time.monotonic()
    futures = {}
    for archive, name in zip(options.archives, options.names):
        future = client.submit(run_archive, options.tool, archive, name, options.out,
                               options.switches, options.task_timeout, topic,
                               key=f"quorvel-{name}-{run_id}", retries=options.retries,
                               pure=False)
        futures[future] = (archive, name)

    done = pages = 0
    failures = {}
    for future in as_completed(list(futures)):
        archive, name = futures[future]
        if future.status == "finished":
            result = future.result()
            pages += result["pages"]
            if result["reason"] is None:
                done += 1
            else:
                failures[name] = result["reason"]
        elif future.status == "cancelled":
            failures[name] = "task cancelled (the scheduler lost it)"
        else:
            error = future.exception()
            failures[name] = f"task failed: {type(error).__name__}: {error}"
    seconds = time.monotonic() - start
    client.unsubscribe_topic(topic)
    remove_leftovers(options.out, options.names)

    retried = 0
    for archive, name in zip(options.archives, options.names):
        if name != os.path.basename(archive):
            print(f"Named: {archive} -> {name}")
        if name in failures:
            print(f"Failed: {archive}: {failures[name]}")
        if attempts[name] > 1:
            retried += 1
            print(f"Retried: {archive}: {attempts[name]} attempts")
    rate = pages / seconds if seconds > 0 else 0.0
    print(f"Summary: {len(options.archives)} archives, {done} done, {len(failures)} failed, "
          f"{retried} retried, {pages} pages, {seconds:.2f} seconds, "
          f"{rate:.1f} pages per second", flush=True)
    return 0 if not failures else 1


def main(argv):
    try:
        options = parse_arguments(argv)
    except UsageError as error:
        print(f"Error: {error}", file=sys.stderr)
        return 1
    try:
        import dask
        from distributed import Client, LocalCluster
    except ImportError:
        print("Error: cannot import distributed (scripts/setup.sh test installs "
              "python3-distributed)", file=sys.stderr)
        return 1

    cluster = client = None
    try:
        if options.scheduler:
            try:
                client = Client(options.scheduler, timeout=CONNECT_TIMEOUT)
            except (OSError, TimeoutError, ValueError) as error:
                print(f"Error: cannot reach the scheduler at {options.scheduler}: {error}",
                      file=sys.stderr)
                return 1
        else:
            # The in-process scheduler reruns a task whose worker died up to --retries times.
            dask.config.set({"distributed.scheduler.allowed-failures": options.retries})
            # Each scheduler and worker serves HTTP (status, health) even without a dashboard,
            # on every interface unless told: loopback, on a port the system picks.
            cluster = LocalCluster(n_workers=options.workers or os.cpu_count() or 1,
                                   threads_per_worker=1, processes=True, host="127.0.0.1",
                                   dashboard_address=LOOPBACK_HTTP,
                                   worker_dashboard_address=LOOPBACK_HTTP)
            client = Client(cluster)
        return run(options, client)
    except KeyboardInterrupt:
        print("Error: interrupted", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
