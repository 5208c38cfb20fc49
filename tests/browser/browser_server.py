#!/usr/bin/python3
"""HTTP and HTTPS (with --cert) on 127.0.0.1 for the browser tests; prints "PORTS <http> <https>"
(0 without HTTPS) and "LEAK <path>" for each request of /leak..., and ends
by itself after --lifetime seconds or when its standard input closes."""
import argparse
import base64
import html
import json
import http.server
import ssl
import sys
import threading
import time
import urllib.parse

DOWNLOAD = bytes(range(256)) * 1200  # 300 KiB, every byte value
PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
       b"2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
       b"3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
       b"trailer<</Root 1 0 R>>\n%%EOF\n")
NAMED = b"a server's file\n"
LOGIN = "anna:titok"
ICON = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAF0lEQVR4nGP4z8BAEiJN9aiGUQ1DSgMAkPn/Afnh+ngAAAAASUVORK5CYII=")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, code, body, ctype="text/html; charset=utf-8", headers=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def page(self, title, body=""):
        return ("<!doctype html><html><head><meta charset='utf-8'><title>%s</title></head>"
                "<body>%s</body></html>" % (html.escape(title), body)).encode()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        if path == "/page.html":
            self.send(200, self.page("Szerver oldal", "<p>alma</p>"))
        elif path == "/find.html":
            self.send(200, self.page("Keresés", "<p>alma körte alma szilva alma</p>"))
        elif path == "/links.html":
            self.send(200, self.page("Linkek", "<a id='l' href='/page.html' style='display:block;"
                                     "width:300px;height:100px;background:#ccc'>link</a>"
                                     "<div style='height:300px'>üres</div>"))
        elif path == "/full.html":
            self.send(200, self.page("Teljes", "<button style='width:300px;height:200px' "
                                     "onclick='document.documentElement.requestFullscreen()'>"
                                     "teljes</button>"))
        elif path == "/icon.html":
            self.send(200, ("<!doctype html><html><head><title>Ikon</title>"
                            "<link rel='icon' type='image/png' href='/icon.png'></head>"
                            "<body>ikon</body></html>").encode())
        elif path == "/icon.png":
            self.send(200, ICON, "image/png")
        elif path == "/search":
            self.send(200, self.page("Keresés: " + query.get("q", [""])[0]))
        elif path == "/file.bin":
            self.send(200, DOWNLOAD, "application/octet-stream",
                      [("Content-Disposition", 'attachment; filename="adat.bin"')])
        elif path == "/named":
            # Whatever Content-Disposition the test asks for, as raw bytes.
            cd = urllib.parse.unquote_to_bytes(url.query.partition("cd=")[2])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(NAMED)))
            self._headers_buffer.append(b"Content-Disposition: " + cd + b"\r\n")
            self.end_headers()
            self.wfile.write(NAMED)
        elif path == "/several.html":
            # Three downloads the page starts by itself as soon as it loads.
            self.send(200, self.page("Több", "<script>for (const i of [1, 2, 3]) {"
                                     "const a = document.createElement('a'); a.href = '/file.bin?' + i; a.download = '';"
                                     "document.body.appendChild(a); a.click(); }</script>"))
        elif path.startswith("/leak"):
            # Whatever reaches this address got out of a page that should not reach it.
            print("LEAK " + self.path, flush=True)
            self.send(200, self.page("Kijutott"))
        elif path == "/popups.html":
            # Windows a page asks for: six downloads, a mail and a data: page, in the order the
            # clicked box names; "#auto" asks for them all as soon as the page loads.
            data = "data:text/html,<title>Bank</title>Jelentkezzen be"
            downloads = ["/file.bin?%d" % i for i in range(1, 7)]
            orders = {"le": downloads + ["mailto:anna@example.org?subject=Szia", data],
                      "adat": [data] + downloads, "level": ["mailto:anna@example.org?subject=Szia"]}
            boxes = "".join("<div id='%s' style='height:100px;background:#ccc;margin:4px' "
                            "onclick='go(%s)'>%s</div>" % (k, json.dumps(v), k) for k, v in orders.items())
            self.send(200, self.page("Ablakok", boxes + "<script>function go(list) {"
                                     "for (const a of list) window.open(a); document.title = 'megnyitva'; }"
                                     "if (location.hash == '#auto') go(%s);</script>"
                                     % json.dumps(orders["le"])))
        elif path == "/doc.pdf":
            self.send(200, PDF, "application/pdf")
        elif path == "/broken.bin":
            # Promises more than it sends, then hangs up.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="tores.bin"')
            self.send_header("Content-Length", str(len(DOWNLOAD)))
            self.end_headers()
            self.wfile.write(DOWNLOAD[:4096])
            self.wfile.flush()
            self.close_connection = True
        elif path == "/slow.bin":
            # A little at a time, for at most a minute.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="lassu.bin"')
            self.send_header("Content-Length", str(len(DOWNLOAD)))
            self.end_headers()
            try:
                for i in range(600):
                    self.wfile.write(DOWNLOAD[i * 100:(i + 1) * 100])
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass
            self.close_connection = True
        elif path.startswith("/auth"):
            expected = "Basic " + base64.b64encode(LOGIN.encode()).decode()
            if self.headers.get("Authorization") == expected:
                self.send(200, self.page("Bent"))
            else:
                self.send(401, self.page("Belépés megtagadva", "401"),
                          headers=[("WWW-Authenticate", 'Basic realm="Zárt terület"')])
        else:
            self.send(404, self.page("Nincs ilyen"))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()
    servers = [Server(("127.0.0.1", 0), Handler)]
    if args.cert:
        secure = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        servers.append(secure)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORTS %d %d" % (servers[0].server_address[1],
                           servers[1].server_address[1] if args.cert else 0), flush=True)
    stop = threading.Event()

    def watch_stdin():
        sys.stdin.read()
        stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    stop.wait(args.lifetime)
    for server in servers:
        server.shutdown()


if __name__ == "__main__":
    main()
