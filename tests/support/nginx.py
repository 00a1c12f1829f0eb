"""nginx for end-to-end tests: one foreground process with its own
configuration, logs and temporary folders under a test's folder, listening
only on loopback addresses (never the system's service or its config).

    server = Nginx(tmp_path / "nginx", '''
        server {
            listen 127.0.0.1:@PORT0@;
            root @ROOT@;
        }''')
    server.url("a/p1.png")      # http://127.0.0.1:<port 0>/a/p1.png
    server.access_log()         # [AccessRecord(...), ...]
    server.stop()

In the server blocks, @PORTn@ stands for the n-th free port picked for this
server (n from 0) and @ROOT@ for the folder whose files it serves. Every
server logs to the one access log in the "probe" format, which records the
address served, the request target, the status and the Referer, Cookie,
User-Agent and Authorization headers.
"""

import socket
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

NGINX = "/usr/sbin/nginx"
PORT_COUNT = 3

CONFIG = """
daemon off;
master_process off;
worker_processes 1;
pid @DIR@/nginx.pid;
error_log @DIR@/error.log warn;
events { worker_connections 256; }
http {
    default_type application/octet-stream;
    types { image/png png; image/jpeg jpg; text/html html; }
    log_format probe '$server_addr:$server_port\\t$request_uri\\t$status\\t'
                     '$http_referer\\t$http_cookie\\t$http_user_agent\\t'
                     '$http_authorization';
    access_log @DIR@/access.log probe;
    client_body_temp_path @DIR@/tmp/body;
    proxy_temp_path @DIR@/tmp/proxy;
    fastcgi_temp_path @DIR@/tmp/fastcgi;
    uwsgi_temp_path @DIR@/tmp/uwsgi;
    scgi_temp_path @DIR@/tmp/scgi;
@SERVERS@
}
"""


@dataclass
class AccessRecord:
    address: str  # "127.0.0.1:8080", the address that answered
    target: str
    status: int
    referer: str  # "-" when absent
    cookie: str
    user_agent: str
    authorization: str


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


class Nginx:
    def __init__(self, work_dir, servers):
        self.dir = Path(work_dir)
        self.root = self.dir / "www"
        (self.dir / "tmp").mkdir(parents=True, exist_ok=True)
        self.root.mkdir(exist_ok=True)
        self.ports = free_ports(PORT_COUNT)
        for n, port in enumerate(self.ports):
            servers = servers.replace(f"@PORT{n}@", str(port))
        config = CONFIG.replace("@SERVERS@", servers.replace("@ROOT@", str(self.root)))
        self.config_file = self.dir / "nginx.conf"
        self.config_file.write_text(config.replace("@DIR@", str(self.dir)), encoding="utf-8")
        self.process = subprocess.Popen(
            [NGINX, "-p", str(self.dir), "-c", str(self.config_file)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._wait_listening()

    def _wait_listening(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("nginx did not start: " + self.process.stderr.read().decode())
            try:
                socket.create_connection(("127.0.0.1", self.ports[0]), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("nginx did not listen")

    def url(self, path, port_index=0, host="127.0.0.1"):
        return f"http://{host}:{self.ports[port_index]}/{path.lstrip('/')}"

    def access_log(self):
        path = self.dir / "access.log"
        if not path.exists():
            return []
        records = []
        for line in path.read_text(encoding="utf-8").splitlines():
            address, target, status, referer, cookie, agent, authorization = line.split("\t")
            records.append(AccessRecord(address, target, int(status), referer, cookie, agent,
                                        authorization))
        return records

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
