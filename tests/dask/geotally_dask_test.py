"""geotally-dask against a real Dask cluster of its own: a scheduler and three
workers (w1, w2, w3, each with its nanny and a log folder standing for a
server) on 127.0.0.1, all speaking TLS with certificates made for the test.
Every report is compared byte for byte with one local geotally run over the
same files.

Run by ctest with GEOTALLY_BINARY, GEOTALLY_DASK and GEOTALLY_SAMPLE_DATABASE
set. Skipped when python3-distributed is missing, unless
GEOTALLY_REQUIRE_DASK is set, in which case it fails.
"""

import gzip
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PYTHON = "/usr/bin/python3"
GEOTALLY = os.environ.get("GEOTALLY_BINARY", "")
PROGRAM = os.environ.get("GEOTALLY_DASK", "")
DATABASE = os.environ.get("GEOTALLY_SAMPLE_DATABASE", "")
DATE_FROM = "--date-from=2000-01-01T00:00:00"
WORKERS = ("w1", "w2", "w3")
# Generous bounds: the machine running the suite may be busy.
CLUSTER_START_SECONDS = 90
RUN_SECONDS = 120
# The exit status that tells ctest the test was skipped (SKIP_RETURN_CODE).
SKIPPED = 77

try:
    from distributed import Client
    from distributed.security import Security
    HAVE_DASK = True
except ImportError:
    HAVE_DASK = False


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, check=True, capture_output=True)


def make_ca(folder, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "2", "-subj", f"/CN={name}", cwd=folder)


def make_certificate(folder, name, ca):
    """A key and a certificate signed by ca; returns the paths of both."""
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={name}", cwd=folder)
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
            "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", cwd=folder)
    return os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key")


def log_line(address, day, second, size):
    return (f'{address} - - [{day:02d}/Nov/2026:10:{second // 60 % 60:02d}:{second % 60:02d} +0000] '
            f'"GET /{second} HTTP/1.1" 200 {size} "-" "test"\n')


def write_server_logs(folder, seed):
    """A server's rotated logs: access.log, access.log.1 and access.log.2.gz.

    Servers share some client addresses, so distinct addresses only come out
    right when the tallies are merged, not summed; some lines are left out
    (no byte count, not an address)."""
    os.makedirs(folder)
    addresses = ["192.0.2.1", "192.0.2.200", "2001:db8::1", f"192.0.2.{10 + seed}",
                 f"198.51.100.{seed}", "not-an-address", f"2001:db8::{seed}:5"]
    for number, name in enumerate(["access.log.2.gz", "access.log.1", "access.log"]):
        lines = []
        for index in range(40):
            size = "-" if index % 13 == 0 else str(100 * seed + 7 * index + number)
            lines.append(log_line(addresses[(index * (seed + 1) + number) % len(addresses)],
                                  10 + number, index + 60 * seed, size))
        text = "".join(lines).encode()
        path = os.path.join(folder, name)
        with open(path, "wb") as file:
            file.write(gzip.compress(text) if name.endswith(".gz") else text)


def run(command, timeout=RUN_SECONDS):
    return subprocess.run(command, capture_output=True, timeout=timeout)


class Cluster:
    """A scheduler and three workers with nannies, as separate processes."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(os.path.join(folder, "certificates"))
        certificates = os.path.join(folder, "certificates")
        make_ca(certificates, "ca")
        make_ca(certificates, "other-ca")
        self.ca = os.path.join(certificates, "ca.pem")
        self.node = make_certificate(certificates, "node", "ca")
        self.client = make_certificate(certificates, "client", "ca")
        self.stranger = make_certificate(certificates, "stranger", "other-ca")
        self.address = f"tls://127.0.0.1:{free_port()}"
        self.processes = []
        self.logs = []

    def tls(self, certificate):
        return ["--tls-ca-file", self.ca, "--tls-cert", certificate[0], "--tls-key", certificate[1]]

    def start(self, environment):
        self.environment = environment
        self.spawn("scheduler", ["distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                 "--port", self.address.rsplit(":", 1)[1], "--protocol", "tls",
                                 "--no-dashboard", *self.tls(self.node)])
        for name in WORKERS:
            # A fixed worker port: the nanny restarts a killed worker at the
            # same address, where its tasks wait for it.
            self.start_worker(name, ["--worker-port", str(free_port())])

    def start_worker(self, name, options=()):
        return self.spawn(name, ["distributed.cli.dask_worker", self.address, "--name", name,
                                 "--nthreads", "1", "--nanny", "--host", "127.0.0.1", *options,
                                 "--no-dashboard", "--local-directory", os.path.join(self.folder, name),
                                 *self.tls(self.node)])

    def spawn(self, name, arguments):
        log = open(os.path.join(self.folder, f"{name}.log"), "wb")
        self.logs.append(log)
        process = subprocess.Popen([PYTHON, "-m", *arguments], stdout=log, stderr=log,
                                   env=self.environment, start_new_session=True)
        self.processes.append(process)
        return process

    def wait_for_workers(self, count=len(WORKERS), seconds=CLUSTER_START_SECONDS):
        security = Security(tls_ca_file=self.ca, tls_client_cert=self.client[0],
                            tls_client_key=self.client[1], require_encryption=True)
        with Client(self.address, security=security, timeout=seconds) as client:
            client.wait_for_workers(count, timeout=seconds)

    def stop(self):
        for process in self.processes:
            stop_process(process)
        for log in self.logs:
            log.close()


def stop_process(process):
    if process.poll() is not None:
        return
    # Each process leads its own session: a nanny's worker goes too.
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


class GeotallyDaskTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not HAVE_DASK:
            if os.environ.get("GEOTALLY_REQUIRE_DASK"):
                raise AssertionError("python3-distributed is missing and GEOTALLY_REQUIRE_DASK is set")
            raise unittest.SkipTest("python3-distributed is not installed "
                                    "(apt-get install python3-distributed)")
        cls.directory = tempfile.TemporaryDirectory(prefix="geotally-dask-test-")
        cls.folder = cls.directory.name
        cls.servers = {name: os.path.join(cls.folder, "logs", name) for name in WORKERS}
        for seed, name in enumerate(WORKERS, start=1):
            write_server_logs(cls.servers[name], seed)
        cls.cluster = Cluster(cls.folder)
        environment = dict(os.environ)
        # Workers find geotally on their PATH unless told where it is.
        environment["PATH"] = os.path.dirname(GEOTALLY) + os.pathsep + environment.get("PATH", "")
        cls.cluster.start(environment)
        try:
            cls.cluster.wait_for_workers()
        except BaseException:
            cls.cluster.stop()
            cls.directory.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()
        cls.directory.cleanup()

    def setUp(self):
        # A test that killed a worker leaves the cluster whole again.
        self.cluster.wait_for_workers(seconds=60)

    def tls(self, certificate=None):
        certificate = certificate or self.cluster.client
        return [f"--tls-ca-file={self.cluster.ca}", f"--tls-cert={certificate[0]}",
                f"--tls-key={certificate[1]}"]

    def geotally_dask(self, *arguments, certificate=None):
        return run([PYTHON, PROGRAM, f"--scheduler={self.cluster.address}", DATABASE, DATE_FROM,
                    *self.tls(certificate), *arguments])

    def assert_failed(self, done, message):
        """Exit status 1, no report, and one line that says what failed."""
        self.assertEqual(done.returncode, 1, done.stderr.decode())
        self.assertEqual(done.stdout, b"")
        lines = done.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("geotally-dask: "), lines)
        self.assertIn(message, lines[0])

    def local_report(self, files):
        done = run([GEOTALLY, DATABASE, DATE_FROM, *(f"--log-file={file}" for file in files)])
        self.assertEqual(done.returncode, 0, done.stdout)
        return done.stdout

    def server_files(self, name):
        return [os.path.join(self.servers[name], file)
                for file in ("access.log", "access.log.1", "access.log.2.gz")]

    def all_files(self):
        return [file for name in WORKERS for file in self.server_files(name)]

    def wrapper(self, name, body):
        """A script to run as --geotally on the workers: body, then the real geotally."""
        path = os.path.join(self.folder, name)
        with open(path, "w") as file:
            file.write(f"#!/bin/sh\n{body}\nexec {GEOTALLY} \"$@\"\n")
        os.chmod(path, 0o755)
        return path

    def test_report_is_the_one_of_a_local_run(self):
        # One pattern per server (one merge), and one per file (a tree of two levels).
        per_server = [f"{name}:{self.servers[name]}/access.log*" for name in WORKERS]
        per_file = [f"{name}:{file}" for name in WORKERS for file in self.server_files(name)]
        per_file.append(f"w1:{self.servers['w1']}/access.log")  # a file counted twice
        # Each file has 40 lines, 4 of them without a byte count.
        cases = [("per server", per_server, self.all_files(), "3 files, 120 lines read, 108 counted"),
                 ("per file", per_file, self.all_files() + [self.server_files("w1")[0]],
                  "1 file, 40 lines read, 36 counted")]
        for label, assignments, files, lines in cases:
            with self.subTest(label):
                saved = os.path.join(self.folder, f"{label}.tally")
                done = self.geotally_dask("--verbose", f"--save-tally={saved}", *assignments)
                self.assertEqual(done.returncode, 0, done.stderr.decode())
                expected = self.local_report(files)
                self.assertIn(b'"UniqueVisits"', expected)
                self.assertEqual(done.stdout, expected)
                for name in WORKERS:
                    self.assertRegex(done.stderr.decode(), rf"geotally-dask: {name}: {lines}, [0-9.]+ s, "
                                                           rf"tally \d+ bytes")
                # The merged tally saved on the client gives the report again,
                # added whole: a window is for logs only.
                again = run([GEOTALLY, DATABASE, f"--add-tally={saved}"])
                self.assertEqual(again.stdout, expected)

    def kill_worker_of_first_task(self, name, *arguments):
        """Runs geotally-dask with a --geotally whose first run, on whichever worker,
        says who runs it and sleeps; kills that worker process (not its nanny)
        there. Every later run is geotally itself. Returns the finished run."""
        marker = os.path.join(self.folder, name)
        slow = self.wrapper(f"{name}-geotally", f'if mkdir {marker} 2>/dev/null; then\n'
                                                f'  echo "$PPID $$" > {marker}/pids.part\n'
                                                f'  mv {marker}/pids.part {marker}/pids\n'
                                                f'  exec sleep {RUN_SECONDS}\nfi')
        process = subprocess.Popen([PYTHON, PROGRAM, f"--scheduler={self.cluster.address}", DATABASE,
                                    DATE_FROM, f"--geotally={slow}", *self.tls(), *arguments],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            pids = os.path.join(marker, "pids")
            deadline = time.monotonic() + RUN_SECONDS
            while not os.path.exists(pids):
                self.assertLess(time.monotonic(), deadline, "no task started")
                time.sleep(0.1)
            with open(pids) as file:
                worker, sleeper = (int(pid) for pid in file.read().split())
            os.kill(worker, signal.SIGKILL)
            os.kill(sleeper, signal.SIGKILL)
            stdout, stderr = process.communicate(timeout=RUN_SECONDS)
        finally:
            process.kill()
            process.wait()
        return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)

    def test_a_worker_killed_while_its_task_runs(self):
        assignments = [f"{name}:{self.servers[name]}/access.log*" for name in WORKERS]
        done = self.kill_worker_of_first_task("killed-once", *assignments)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(done.stdout, self.local_report(self.all_files()))

    def test_a_worker_restarted_at_another_address_is_named(self):
        # Without a fixed worker port the nanny restarts w4 at another
        # address, where its task, tied to the old one, would wait for ever.
        w4 = self.cluster.start_worker("w4")
        try:
            self.cluster.wait_for_workers(len(WORKERS) + 1)
            done = self.kill_worker_of_first_task("moved-once", f"w4:{self.servers['w1']}/access.log*")
        finally:
            stop_process(w4)
        self.assert_failed(done, "worker w4 was restarted at tls://127.0.0.1:")

    def test_failures_name_the_worker_and_print_no_report(self):
        corrupt = os.path.join(self.folder, "logs", "corrupt")
        os.makedirs(corrupt, exist_ok=True)
        whole = gzip.compress(log_line("192.0.2.1", 10, 1, 100).encode() * 50)
        with open(os.path.join(corrupt, "access.log.gz"), "wb") as file:
            file.write(whole[:len(whole) // 2])
        # geotally on w2's logs, its tally spoiled afterwards.
        w2_logs = f"w2:{self.servers['w2']}/access.log*"
        spoil = ('case "$*" in *' + self.servers["w2"] + '*)\n'
                 '  for argument; do case $argument in --save-tally=*) tally=${argument#*=};; esac; done\n'
                 f'  {GEOTALLY} "$@" || exit\n'
                 '  SPOIL\n'
                 '  exit;;\nesac')
        not_a_tally = self.wrapper("not-a-tally", spoil.replace("SPOIL", 'echo not a tally > "$tally"'))
        # The last four bytes are the end record's checksum.
        overwrite_end = 'printf XXXX | dd of="$tally" bs=1 seek=$(($(stat -c %s "$tally") - 4)) conv=notrunc'
        bad_checksum = self.wrapper("bad-checksum", spoil.replace("SPOIL", overwrite_end + " 2>/dev/null"))
        w1 = f"w1:{self.servers['w1']}/access.log*"
        cases = [
            ("pattern matching nothing", [w1, "w2:/nonexistent/access.log*"],
             "worker w2: no log file matches /nonexistent/access.log*"),
            ("corrupt gzip log", [w1, f"w3:{corrupt}/*.gz"],
             f"worker w3: error parsing log files: error reading log file: {corrupt}/access.log.gz: "),
            ("unknown worker", ["--timeout=2", w1, "w9:/var/log/*"], "no worker of the cluster is named w9"),
            ("not a tally", [f"--geotally={not_a_tally}", w1, w2_logs],
             "worker w2: geotally wrote no tally but 12 bytes of something else"),
            ("tally the merge cannot read", [f"--geotally={bad_checksum}", w1, w2_logs], "/w2.tally: "),
        ]
        for label, arguments, message in cases:
            with self.subTest(label):
                self.assert_failed(self.geotally_dask(*arguments), message)

    def test_who_cannot_connect_is_told_so_in_bounded_time(self):
        cluster = self.cluster
        nobody = f"tls://127.0.0.1:{free_port()}"
        cases = [
            ("no scheduler there", [f"--scheduler={nobody}"], None, nobody),
            ("client certificate of another CA", [], cluster.stranger, cluster.address),
        ]
        for label, arguments, certificate, message in cases:
            with self.subTest(label):
                started = time.monotonic()
                done = self.geotally_dask("--timeout=3", *arguments, f"w1:{self.servers['w1']}/access.log",
                                          certificate=certificate)
                self.assertLess(time.monotonic() - started, 30)
                self.assert_failed(done, f"cannot connect to the scheduler at {message}")

    def test_no_connection_without_tls(self):
        cases = [
            ("unencrypted address", [f"--scheduler=tcp://127.0.0.1:{free_port()}", *self.tls()],
             "not tls://HOST:PORT"),
            ("no certificate", [f"--scheduler={self.cluster.address}"], "no TLS certificate"),
        ]
        for label, arguments, message in cases:
            with self.subTest(label):
                done = run([PYTHON, PROGRAM, *arguments, DATABASE, f"w1:{self.servers['w1']}/access.log"])
                self.assert_failed(done, message)

    def test_usage_errors(self):
        cases = [
            ("no scheduler", [DATABASE, "w1:/var/log/*"]),
            ("no worker", ["--scheduler=tls://127.0.0.1:1", DATABASE]),
            ("no pattern", ["--scheduler=tls://127.0.0.1:1", DATABASE, "w1"]),
            ("relative pattern", ["--scheduler=tls://127.0.0.1:1", DATABASE, "w1:logs/*"]),
            ("abbreviated option", ["--sched=tls://127.0.0.1:1", DATABASE, "w1:/var/log/*"]),
        ]
        for label, arguments in cases:
            with self.subTest(label):
                done = run([PYTHON, PROGRAM, *arguments])
                self.assertEqual(done.returncode, 2, done.stderr.decode())
                self.assertEqual(done.stdout, b"")
                self.assertIn("usage: geotally-dask", done.stderr.decode())


if __name__ == "__main__":
    if not HAVE_DASK and not os.environ.get("GEOTALLY_REQUIRE_DASK"):
        print("skipped: python3-distributed is not installed (apt-get install python3-distributed)")
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
