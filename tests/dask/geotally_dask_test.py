"""geotally-dask against a real Dask cluster of its own: a scheduler and three
workers (w1, w2, w3, each with its nanny and a log folder standing for a
server) on 127.0.0.1, all speaking TLS with certificates made for the test,
started as the README and the manual page start theirs. Every report is
compared byte for byte with one local geotally run over the same files.

Run by ctest with GEOTALLY_BINARY, GEOTALLY_DASK and GEOTALLY_SAMPLE_DATABASE
set. Skipped when python3-distributed is missing, unless
GEOTALLY_REQUIRE_DASK is set, in which case it fails.
"""

import gzip
import ipaddress
import os
import shutil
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
# How much longer than its --timeout a run that lost part of its cluster may
# take to say so: the client looks once a second, and the machine is busy.
LOSS_SLACK_SECONDS = 10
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


def write_balanced_logs(folder, seed):
    """A server behind load balancers (10.0.0.0/8) and a CDN (203.0.113.0/24)
    that logs nginx-main lines: access.log and access.log.1.gz. The client
    is left of the CDN in the forwarded field; a few clients connect
    directly, and some send a forwarded field of their own."""
    os.makedirs(folder)
    clients = ["192.0.2.1", f"198.51.100.{seed}", "2001:db8::1", f"192.0.2.{20 + seed}"]
    for number, name in enumerate(["access.log.1.gz", "access.log"]):
        lines = []
        for index in range(30):
            client = clients[(index + seed + number) % len(clients)]
            if index % 7 == 0:
                connecting, forwarded = client, "192.0.2.250"
            else:
                connecting, forwarded = f"10.0.{seed}.{index % 3}", f"{client}, 203.0.113.{index % 4}"
            line = log_line(connecting, 10 + number, index + 60 * seed, str(50 * seed + index))
            lines.append(line[:-1] + f' "{forwarded}"\n')
        text = "".join(lines).encode()
        with open(os.path.join(folder, name), "wb") as file:
            file.write(gzip.compress(text) if name.endswith(".gz") else text)


def run(command, timeout=RUN_SECONDS, cwd=None):
    return subprocess.run(command, capture_output=True, timeout=timeout, cwd=cwd)


# Dask's HTTP servers (/health, /metrics, the /info pages with the workers'
# logs) have no authentication, so they listen on loopback only, as the
# README tells; --no-dashboard alone leaves them on every interface.
HTTP_ON_LOOPBACK = ["--no-dashboard", "--dashboard-address", "127.0.0.1:0"]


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
        self.scheduler = self.start_scheduler("scheduler", self.address)
        self.workers = [self.start_worker(name) for name in WORKERS]

    def start_scheduler(self, name, address):
        return self.spawn(name, ["distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                 "--port", address.rsplit(":", 1)[1], "--protocol", "tls",
                                 *HTTP_ON_LOOPBACK, *self.tls(self.node)])

    def start_worker(self, name, scheduler=None, port=None, wrapper=(), directory=None):
        """A worker and its nanny. By default at a fixed worker port: the
        nanny restarts a killed worker at the same address, where its tasks
        wait for it. wrapper is a command that execs the rest."""
        ports = [] if port == "any" else ["--worker-port", str(port or free_port())]
        directory = directory or os.path.join(self.folder, name)
        return self.spawn(name, ["distributed.cli.dask_worker", scheduler or self.address, "--name", name,
                                 "--nthreads", "1", "--nanny", "--host", "127.0.0.1", *ports,
                                 *HTTP_ON_LOOPBACK, "--local-directory", directory,
                                 *self.tls(self.node)], wrapper)

    def spawn(self, name, arguments, wrapper=()):
        log = open(os.path.join(self.folder, f"{name}.log"), "wb")
        self.logs.append(log)
        process = subprocess.Popen([*wrapper, PYTHON, "-m", *arguments], stdout=log, stderr=log,
                                   env=self.environment, start_new_session=True)
        process.name = name
        self.processes.append(process)
        return process

    def connect(self, address=None, seconds=CLUSTER_START_SECONDS):
        security = Security(tls_ca_file=self.ca, tls_client_cert=self.client[0],
                            tls_client_key=self.client[1], require_encryption=True)
        return Client(address or self.address, security=security, timeout=seconds)

    def wait_for_workers(self, count=len(WORKERS), seconds=CLUSTER_START_SECONDS, address=None):
        with self.connect(address, seconds) as client:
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


def used_bytes(path):
    status = os.statvfs(path)
    return (status.f_blocks - status.f_bfree) * status.f_frsize


def session_pids(leader):
    """The processes of the session that leader leads: a nanny and its worker, say."""
    pids = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as file:
                # The fields after the command, which is in parentheses and may hold anything.
                fields = file.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if entry.isdigit() and int(fields[3]) == leader:
            pids.append(int(entry))
    return pids


def socket_inodes(pid):
    inodes = set()
    for descriptor in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{descriptor}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return inodes


def kernel_address(text):
    """An address of /proc/net/tcp{,6}: hexadecimal, each 32-bit word in host (little-endian) order."""
    raw = bytes.fromhex(text)
    return ipaddress.ip_address(b"".join(raw[start:start + 4][::-1] for start in range(0, len(raw), 4)))


def listening_tcp(leader):
    """(address, port) of every TCP socket listening in leader's session."""
    listening = set()
    for pid in session_pids(leader):
        inodes = socket_inodes(pid)
        for table in ("tcp", "tcp6"):
            with open(f"/proc/{pid}/net/{table}") as file:
                for row in file.read().splitlines()[1:]:
                    fields = row.split()
                    local, state, inode = fields[1], fields[3], fields[9]
                    if state == "0A" and inode in inodes:  # 0A: LISTEN
                        address, port = local.split(":")
                        listening.add((kernel_address(address), int(port, 16)))
    return listening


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

    def local_report(self, files, options=()):
        done = run([GEOTALLY, DATABASE, DATE_FROM, *options, *(f"--log-file={file}" for file in files)])
        self.assertEqual(done.returncode, 0, done.stdout)
        return done.stdout

    def copy_of(self, file):
        """A copy of file, for a local run that counts it twice: geotally refuses a log named twice."""
        copy = os.path.join(self.folder, "copy-" + os.path.basename(file))
        shutil.copyfile(file, copy)
        return copy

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
                 ("per file", per_file, self.all_files() + [self.copy_of(self.server_files("w1")[0])],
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

    def test_a_layout_behind_proxies_is_the_one_of_a_local_run(self):
        folders = {name: os.path.join(self.folder, "logs", f"balanced-{name}") for name in WORKERS}
        for seed, name in enumerate(WORKERS, start=1):
            write_balanced_logs(folders[name], seed)
        files = [os.path.join(folders[name], file) for name in WORKERS for file in ("access.log", "access.log.1.gz")]
        # A file of trusted proxies, named relative to here: it is read here
        # and sent to the workers.
        with open(os.path.join(self.folder, "cdn-ranges"), "w") as file:
            file.write("# the CDN's edges\n203.0.113.0/24\n")
        proxies = ["--real-ip-from=10.0.0.0/8", "--real-ip-from=@cdn-ranges"]
        template = ('$remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent '
                    '"$http_referer" "$http_user_agent" "$http_x_real_ip"')
        cases = [("nginx-main", ["--log-format=nginx-main", *proxies]),
                 ("a template with a header of its own",
                  [f"--log-format={template}", *proxies, "--real-ip-header=http_x_real_ip"])]
        assignments = [f"{name}:{folders[name]}/access.log*" for name in WORKERS]
        for label, options in cases:
            with self.subTest(label):
                done = run([PYTHON, PROGRAM, f"--scheduler={self.cluster.address}", DATABASE, DATE_FROM,
                            *self.tls(), *options, *assignments], cwd=self.folder)
                self.assertEqual(done.returncode, 0, done.stderr.decode())
                expected = run([GEOTALLY, DATABASE, DATE_FROM, *options, *(f"--log-file={file}" for file in files)],
                               cwd=self.folder).stdout
                self.assertEqual(done.stdout, expected)
                # The clients behind the proxies are counted, not the proxies.
                self.assertIn(b'"US"', expected)
                self.assertNotEqual(expected, self.local_report(files, ["--log-format=nginx-main"]))

    def run_and_kill(self, name, kill, *arguments, scheduler=None):
        """Runs geotally-dask with a --geotally whose first run, on whichever
        worker, says who runs it and sleeps; once it sleeps, calls
        kill(worker pid, sleeper pid). Every later run is geotally itself.
        Returns the finished run and how many seconds it took after the kill."""
        marker = os.path.join(self.folder, name)
        slow = self.wrapper(f"{name}-geotally", f'if mkdir {marker} 2>/dev/null; then\n'
                                                f'  echo "$PPID $$" > {marker}/pids.part\n'
                                                f'  mv {marker}/pids.part {marker}/pids\n'
                                                f'  exec sleep {RUN_SECONDS}\nfi')
        process = subprocess.Popen([PYTHON, PROGRAM, f"--scheduler={scheduler or self.cluster.address}",
                                    DATABASE, DATE_FROM, f"--geotally={slow}", *self.tls(), *arguments],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            pids = os.path.join(marker, "pids")
            deadline = time.monotonic() + RUN_SECONDS
            while not os.path.exists(pids):
                self.assertLess(time.monotonic(), deadline, "no task started")
                self.assertIsNone(process.poll(), "geotally-dask ended before its task started")
                time.sleep(0.1)
            with open(pids) as file:
                worker, sleeper = (int(pid) for pid in file.read().split())
            kill(worker, sleeper)
            killed = time.monotonic()
            stdout, stderr = process.communicate(timeout=RUN_SECONDS)
            seconds = time.monotonic() - killed
        finally:
            process.kill()
            process.wait()
        return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr), seconds

    def kill_worker_of_first_task(self, name, *arguments):
        """run_and_kill, killing the worker process of the first task (not its nanny)."""
        def kill(worker, sleeper):
            os.kill(worker, signal.SIGKILL)
            os.kill(sleeper, signal.SIGKILL)
        return self.run_and_kill(name, kill, *arguments)[0]

    def test_a_worker_killed_while_its_task_runs(self):
        assignments = [f"{name}:{self.servers[name]}/access.log*" for name in WORKERS]
        # Time enough for the nanny to restart the worker on a busy machine.
        done = self.kill_worker_of_first_task("killed-once", "--timeout=60", *assignments)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(done.stdout, self.local_report(self.all_files()))

    def test_a_worker_restarted_at_another_address_is_named(self):
        # Without a fixed worker port the nanny restarts w4 at another
        # address, where its task, tied to the old one, would wait for ever.
        w4 = self.cluster.start_worker("w4", port="any")
        try:
            self.cluster.wait_for_workers(len(WORKERS) + 1)
            done = self.kill_worker_of_first_task("moved-once", f"w4:{self.servers['w1']}/access.log*")
        finally:
            stop_process(w4)
        self.assert_failed(done, "worker w4 was restarted at tls://127.0.0.1:")

    def test_a_worker_killed_with_its_nanny_ends_the_run_in_time(self):
        w5 = self.cluster.start_worker("w5")
        try:
            self.cluster.wait_for_workers(len(WORKERS) + 1)
            self.assert_listens_on_loopback_only(w5)
            done, seconds = self.run_and_kill("gone-once", lambda *_: os.killpg(w5.pid, signal.SIGKILL),
                                              "--timeout=5", f"w5:{self.servers['w1']}/access.log*")
        finally:
            stop_process(w5)
        self.assert_failed(done, "worker w5 left the cluster and did not come back within 5 s")
        self.assertLess(seconds, 5 + LOSS_SLACK_SECONDS)

    def test_a_lost_scheduler_ends_the_run_with_one_line(self):
        # A cluster of its own, for this test kills its scheduler.
        address = f"tls://127.0.0.1:{free_port()}"
        scheduler = self.cluster.start_scheduler("lone-scheduler", address)
        worker = self.cluster.start_worker("lone", scheduler=address)
        try:
            self.cluster.wait_for_workers(1, address=address)
            for process in (scheduler, worker):
                self.assert_listens_on_loopback_only(process)
            done, seconds = self.run_and_kill("orphaned-once", lambda *_: os.killpg(scheduler.pid, signal.SIGKILL),
                                              "--timeout=5", f"lone:{self.servers['w1']}/access.log*",
                                              scheduler=address)
        finally:
            # A worker that lost its scheduler has nothing left to close gracefully.
            for process in (worker, scheduler):
                if process.poll() is None:
                    os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        self.assert_failed(done, f"lost the connection to the scheduler at {address}")
        self.assertLess(seconds, 5 + LOSS_SLACK_SECONDS)

    def test_a_task_whose_worker_dies_each_time_is_named(self):
        killer = self.wrapper("kills-w1", 'case "$*" in *' + self.servers["w1"] + '/*)\n'
                                          '  kill -9 $PPID; exit 1;;\nesac')
        # Time enough for the nanny's restarts, so that Dask gives up first.
        done = self.geotally_dask("--timeout=60", f"--geotally={killer}", f"w1:{self.servers['w1']}/access.log*")
        self.assert_failed(done, "worker w1: its worker process died each time it ran the task, 4 times")

    def test_a_full_disk_names_the_worker_and_step_and_leaves_nothing_behind(self):
        # The worker gets a mount namespace of its own, where its local
        # directory is a tmpfs too small for the database.
        directory = os.path.join(self.folder, "full")
        os.makedirs(directory)
        mount = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                 'mount -t tmpfs -o size=256k tmpfs "$0" && exec "$@"', directory]
        probe = subprocess.run([*mount, "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest(f"no tmpfs in a namespace of its own: {probe.stderr.decode().strip()}")
        worker = self.cluster.start_worker("full", wrapper=mount, directory=directory)
        try:
            self.cluster.wait_for_workers(len(WORKERS) + 1)
            # What the worker sees there, seen from outside its namespace.
            seen = f"/proc/{worker.pid}/root{directory}"
            used = used_bytes(seen)
            done = self.geotally_dask(f"full:{self.servers['w1']}/access.log*")
            self.assert_failed(done, f"worker full: writing the database into {directory}/")
            self.assertTrue(done.stderr.decode().endswith(": No space left on device\n"), done.stderr)
            self.assertEqual([name for _, _, names in os.walk(seen) for name in names if "geotally" in name], [])
            self.assertEqual(used_bytes(seen), used)
        finally:
            stop_process(worker)

    def assert_listens_on_loopback_only(self, process):
        """Nothing of process's session listens beyond loopback. Here even
        the TLS ports of the scheduler, the workers and the nannies are bound
        to 127.0.0.1; on a real cluster they face the network and ask every
        peer for a certificate the cluster's CA signed (see
        test_who_cannot_connect_is_told_so_in_bounded_time), while Dask's
        HTTP servers, which ask for nothing, stay on loopback. UDP is not
        looked at: Dask does not use it."""
        sockets = listening_tcp(process.pid)
        # Every Dask process listens on its TLS port: none found would mean
        # the look went wrong, not that all is well.
        self.assertTrue(sockets, f"no listening socket found for process {process.pid}")
        beyond = sorted(f"[{address}]:{port}" for address, port in sockets
                        if not (address.is_loopback or getattr(address, "ipv4_mapped", None)
                                and address.ipv4_mapped.is_loopback))
        self.assertEqual(beyond, [], process.args)

    def test_nothing_listens_beyond_loopback(self):
        for process in [self.cluster.scheduler, *self.cluster.workers]:
            with self.subTest(process.name):
                self.assert_listens_on_loopback_only(process)
        # The look finds the scheduler's own TLS port among its sockets.
        port = int(self.cluster.address.rsplit(":", 1)[1])
        self.assertIn(port, {port for _, port in listening_tcp(self.cluster.scheduler.pid)})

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
        bad_proxies = os.path.join(self.folder, "bad-proxies")
        with open(bad_proxies, "w") as file:
            file.write("10.0.0.0/8\n10.0.0.0/33\n")
        cases = [
            ("pattern matching nothing", [w1, "w2:/nonexistent/access.log*"],
             "worker w2: no log file matches /nonexistent/access.log*"),
            ("corrupt gzip log", [w1, f"w3:{corrupt}/*.gz"],
             f"worker w3: error parsing log files: error reading log file: {corrupt}/access.log.gz: "),
            ("unknown worker", ["--timeout=2", w1, "w9:/var/log/*"], "no worker of the cluster is named w9"),
            ("not a tally", [f"--geotally={not_a_tally}", w1, w2_logs],
             "worker w2: geotally wrote no tally but 12 bytes of something else"),
            ("tally the merge cannot read", [f"--geotally={bad_checksum}", w1, w2_logs], "/w2.tally: "),
            # Named as on this machine, not as the copy on the worker.
            ("proxies file with a bad line", ["--log-format=nginx-main", f"--real-ip-from=@{bad_proxies}", w1],
             f"worker w1: error parsing --real-ip-from: {bad_proxies}:2: '10.0.0.0/33' is not an address"),
            ("proxies file missing", ["--real-ip-from=@/nonexistent/proxies", w1],
             "cannot read --real-ip-from=@/nonexistent/proxies: No such file or directory"),
            ("unknown layout", ["--log-format=apache", w1], "worker w1: error parsing --log-format: no layout"),
        ]
        for label, arguments, message in cases:
            with self.subTest(label):
                self.assert_failed(self.geotally_dask(*arguments), message)
        # A failed task's arguments are logged by its worker, and the
        # scheduler serves the workers' logs: they name tallies and the
        # database but hold not a byte of them.
        with open(DATABASE, "rb") as file:
            database_start = repr(file.read(32))[2:-1].encode()
        logs = {}
        for name in WORKERS:
            with open(os.path.join(self.folder, f"{name}.log"), "rb") as file:
                logs[name] = file.read()
        # The tasks of w2 and w3 failed above, so their logs tell of it.
        for name in ("w2", "w3"):
            self.assertIn(b"Compute Failed", logs[name])
        for name, log in logs.items():
            with self.subTest(f"log of {name}"):
                self.assertNotIn(b"GEOTALLY", log)
                self.assertNotIn(database_start, log)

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

    def test_version_is_the_one_of_geotally(self):
        geotally = run([GEOTALLY, "--version"])
        done = run([PYTHON, PROGRAM, "--version"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(geotally.stdout, rb"^geotally [0-9]")
        self.assertEqual(done.stdout, geotally.stdout.replace(b"geotally", b"geotally-dask", 1))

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
