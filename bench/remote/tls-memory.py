#!/usr/bin/python3
"""lockserver's resident memory over TLS: at rest, with 1,000 idle
connections (each after one request), with 10,000 at once, and 10 s after
those closed (goals: 1,000 idle under 20 MB; after the 10,000, at most twice
the 1,000-idle figure).

    tls-memory.py LOCKSERVER TEST_CERTS_SCRIPT [HELD]

TEST_CERTS_SCRIPT is tests/remote/test-certs.sh; HELD replaces 10,000. The
connections come from this process (its open-files limit raised)."""
import resource
import socket
import ssl
import subprocess
import sys
import tempfile
import time

LOCKSERVER, CERTS = sys.argv[1:3]
HELD = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
resource.setrlimit(resource.RLIMIT_NOFILE, (HELD + 1000, HELD + 1000))
# A read of a key path no search found: answered at once, no key needed.
REQUEST = b"KT\x01\x14" + (8).to_bytes(2, "little") + b"\\\\.\\none"


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def open_connections(context, port, count):
    held = []
    for _ in range(count):
        s = context.wrap_socket(socket.create_connection(("127.0.0.1", port)), server_hostname="127.0.0.1")
        s.sendall(REQUEST)
        s.recv(64)
        held.append(s)
    return held


def main():
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([CERTS, d, "subjectAltName=IP:127.0.0.1"], check=True, stdout=subprocess.DEVNULL)
        open(f"{d}/empty.conf", "w").close()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.minimum_version = ssl.TLSVersion.TLSv1_3
        context.load_cert_chain(f"{d}/client.pem", f"{d}/client.key")
        context.load_verify_locations(f"{d}/ca.pem")
        port = free_port()
        server = subprocess.Popen([LOCKSERVER, "--config", f"{d}/empty.conf", "--listen", f"127.0.0.1:{port}",
                                   "--tls-cert", f"{d}/server.pem", "--tls-key", f"{d}/server.key",
                                   "--tls-client-ca", f"{d}/ca.pem", "--max-connections", str(HELD + 100),
                                   "--max-per-client", str(HELD + 100), "--idle-timeout", "600000"],
                                  stderr=subprocess.DEVNULL, cwd=d)
        try:
            time.sleep(1)
            rest = rss_kib(server.pid)
            held = open_connections(context, port, 1000)
            time.sleep(2)
            idle = rss_kib(server.pid)
            print(f"at rest: {rest / 1024:.1f} MiB")
            print(f"1,000 idle TLS connections: {idle / 1024:.1f} MiB ({(idle - rest) / 1000:.1f} KiB each; goal under 20 MB)")
            for s in held:
                s.close()
            time.sleep(2)
            held = open_connections(context, port, HELD)
            time.sleep(2)
            print(f"{HELD:,} held: {rss_kib(server.pid) / 1024:.1f} MiB")
            for s in held:
                s.close()
            time.sleep(10)
            after = rss_kib(server.pid)
            print(f"10 s after they closed: {after / 1024:.1f} MiB = {after / idle:.2f}x the 1,000-idle figure "
                  f"(goal at most 2x), {after / rest:.2f}x at rest")
        finally:
            server.terminate()
            server.wait()


main()
