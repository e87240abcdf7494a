"""The service as users meet it: the program started in a folder of its own,
and FTP clients (plain and over TLS) speaking to it over real sockets."""

import ftplib
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.path.join(HERE, "encoding-service.py")
CLI = os.environ.get("TILEWRIGHT_CLI")
TLS_VERSIONS = {"TLS 1.2": ssl.TLSVersion.TLSv1_2, "TLS 1.3": ssl.TLSVersion.TLSv1_3}


class Service:
    """The encoding service started with the given options, accounts alice
    and bob (password "secret"), and a certificate when tls is set. Its log
    is self.log_text()."""

    def __init__(self, *options, tls=True, accounts=("alice", "bob"), files=None, root=None):
        if not CLI:
            raise unittest.SkipTest("TILEWRIGHT_CLI names no tilewright-cli")
        self.folder = tempfile.TemporaryDirectory()
        self.root = root or os.path.join(self.folder.name, "root")
        if root is None:
            os.mkdir(self.root, 0o700)
        users = os.path.join(self.folder.name, "accounts")
        with open(os.open(users, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("".join("%s:secret\n" % name for name in accounts))
        arguments = ["--port", "0", "--root", self.root, "--users", users, "--cli", CLI, *options]
        if os.geteuid() == 0:
            arguments.append("--allow-root")
        if tls:
            certs = os.path.join(self.folder.name, "tls")
            subprocess.run([sys.executable, "-B", PROGRAM, "--make-cert", certs], check=True,
                           capture_output=True)
            arguments += ["--tls-cert", os.path.join(certs, "service-cert.pem"),
                          "--tls-key", os.path.join(certs, "service-key.pem")]
        self.log_path = os.path.join(self.folder.name, "log")
        self.log_file = open(self.log_path, "wb")
        def limit_files():
            if files is not None:
                import resource
                resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))

        self.process = subprocess.Popen([sys.executable, "-B", PROGRAM, *arguments], stdout=subprocess.PIPE,
                                        stderr=self.log_file, stdin=subprocess.DEVNULL, preexec_fn=limit_files)
        line = self.process.stdout.readline().decode()
        if "listening on" not in line:
            self.process.wait(10)
            self.log_file.close()
            text = self.log_text()
            self.process.stdout.close()
            self.folder.cleanup()
            raise RuntimeError("the service did not start: " + text)
        self.port = int(line.rsplit(":", 1)[1])

    def folder_of(self, name):
        return os.path.join(self.root, name)

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.log_file.close()
        self.folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def client_context(version=None):
    """A TLS client context that takes the service's self-signed certificate."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    if version is not None:
        context.minimum_version = context.maximum_version = version
    return context


class ResumingFTP(ftplib.FTP_TLS):
    """FTP over TLS whose data connections resume the control connection's TLS
    session, as curl, lftp and Tilewright do."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size


def log_in(port, name="alice", password="secret", version=None, timeout=10):
    """A TLS session logged in, with PROT P."""
    ftp = ResumingFTP(context=client_context(version), timeout=timeout)
    ftp.connect("127.0.0.1", port)
    ftp.login(name, password)
    ftp.prot_p()
    return ftp


def passive_port(ftp):
    reply = ftp.sendcmd("PASV")
    numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
    return int(numbers[4]) * 256 + int(numbers[5])


def connect(port, timeout=5):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout)


def reply_of(sock):
    """One (last) reply line from a raw control connection."""
    data = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            return data.decode("latin-1")
        data += chunk
        lines = data.split(b"\r\n")
        for line in lines[:-1]:
            if len(line) >= 4 and line[3:4] == b" ":
                return line.decode("latin-1")


def wait_until(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def data_connection(ftp, port, command):
    """The data connection of command on a passive port the session was given
    earlier (ftplib's own transfercmd would ask for a new one): connected,
    command sent and answered 150, then TLS resuming the session's."""
    raw = connect(port)
    reply = ftp.sendcmd(command)
    if not reply.startswith("1"):
        raw.close()
        raise ftplib.error_reply(reply)
    return ftp.context.wrap_socket(raw, server_hostname=ftp.host, session=ftp.sock.session)
