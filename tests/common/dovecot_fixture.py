#!/usr/bin/python3
"""A real Dovecot (IMAP and POP3) for the tests, run from its own configuration under a folder.

  serve --dir D [--user NAME] [--password P] [--lifetime S] [--cert F --key F] [--no-special-use]
      writes D/dovecot.conf, a passwd-file user, a self-signed certificate for 127.0.0.1,
      127.0.0.2 and localhost (D/cert.pem, also the file to trust), and the user's Maildir
      D/home/NAME/Maildir (kept when it exists: the test may have written mail there before);
      starts Dovecot in the foreground and prints ONE line of JSON with its ports:
        {"imap": .., "imaps": .., "pop3": .., "pop3s": .., "imap_strict": .., "pop3_strict": ..,
         "host": "127.0.0.1", "strict_host": "127.0.0.2", "cafile": .., "maildir": .., "pid": ..}
      imap/pop3 (plain, STARTTLS/STLS offered) and imaps/pop3s (implicit TLS) listen on
      127.0.0.1, which Dovecot counts as secured; imap_strict/pop3_strict listen on 127.0.0.2
      where plain text logins are refused until TLS (LOGINDISABLED), as for a remote client.
      --imap-capability C: what Dovecot announces after login instead of its own list (a
      server without CONDSTORE and QRESYNC, say).
      Stops by itself after --lifetime seconds, when standard input closes, or on SIGTERM
      (the script's own PID); Dovecot stops with it.
  message --maildir M [--folder F] [--flags S] [--subject S] [--from A] [--date RFC2822]
          [--body-file F | --raw-file F]
      writes one message into the Maildir M (folder F in Dovecot's layout, created as needed)
      and prints its file name.

Runs as root and as an ordinary user: Dovecot's own processes run as the user that started it, or
as Dovecot's own unprivileged user when started by root (the folder is then handed to that user, and
the folders above it must let others pass: mode o+x).
"""

import argparse
import email.utils
import json
import os
import pwd
import grp
import select
import signal
import socket
import subprocess
import sys
import time

DOVECOT = "/usr/sbin/dovecot"


def free_ports(names):
    """A distinct free port for each (name, host): all held open together while chosen."""
    held, ports = [], {}
    try:
        for name, host in names:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            held.append(s)
            s.bind((host, 0))
            ports[name] = s.getsockname()[1]
    finally:
        for s in held:
            s.close()
    return ports


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2",
                        "-addext", "basicConstraints=critical,CA:TRUE"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(key, 0o600)
    return cert, key


def maildir_folder(maildir, folder):
    """The Maildir++ folder of an IMAP name (INBOX or a name already in modified UTF-7)."""
    if not folder or folder.upper() == "INBOX":
        path = maildir
    else:
        path = os.path.join(maildir, "." + folder.replace("/", "."))
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(path, sub), mode=0o700, exist_ok=True)
    return path


CONFIG = """\
# Generated for one test run; everything lives under {dir}.
base_dir = {dir}/run
state_dir = {dir}/state
instance_name = webtest-{tag}
log_path = {dir}/dovecot.log
info_log_path = {dir}/dovecot.log
protocols = imap pop3
listen = 127.0.0.1
shutdown_clients = yes
default_login_user = {user}
default_internal_user = {user}
default_internal_group = {group}
first_valid_uid = {uid}
last_valid_uid = {uid}
first_valid_gid = {gid}
last_valid_gid = {gid}
mail_uid = {uid}
mail_gid = {gid}
mail_location = maildir:~/Maildir
mail_privileged_group =
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_mechanisms = plain login
login_trusted_networks =
imap_idle_notify_interval = 1 secs
mailbox_idle_check_interval = 1 secs
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {dir}/passwd
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {dir}/passwd
}}
namespace inbox {{
  inbox = yes
  separator = /
{mailboxes}}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {imap}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {imaps}
    ssl = yes
  }}
  inet_listener imap_strict {{
    address = 127.0.0.2
    port = {imap_strict}
  }}
  chroot =
  user = {user}
  process_min_avail = 0
}}
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {pop3}
  }}
  inet_listener pop3s {{
    address = 127.0.0.1
    port = {pop3s}
    ssl = yes
  }}
  inet_listener pop3_strict {{
    address = 127.0.0.2
    port = {pop3_strict}
  }}
  chroot =
  user = {user}
}}
service imap {{
  user = {user}
}}
service pop3 {{
  user = {user}
}}
service auth {{
  user = {user}
  unix_listener auth-userdb {{
    user = {user}
    group = {group}
    mode = 0600
  }}
}}
service auth-worker {{
  user = {user}
}}
service anvil {{
  chroot =
  user = {user}
}}
service log {{
  user = {user}
}}
service config {{
  user = {user}
}}
service stats {{
  user = {user}
}}
service dict {{
  user = {user}
}}
service dict-async {{
  user = {user}
}}
service indexer-worker {{
  user = {user}
}}
service imap-urlauth-login {{
  chroot =
  user = {user}
}}
service imap-urlauth {{
  user = {user}
}}
service imap-urlauth-worker {{
  user = {user}
}}
service imap-hibernate {{
  user = {user}
}}
service doveadm {{
  user = {user}
}}
service aggregator {{
  user = {user}
}}
service ipc {{
  user = {user}
}}
service lmtp {{
  user = {user}
}}
service submission-login {{
  chroot =
  user = {user}
}}
service director {{
  user = {user}
}}
service dns-client {{
  user = {user}
}}
service health-check {{
  user = {user}
}}
service managesieve-login {{
  chroot =
  user = {user}
}}
verbose_proctitle = no
{extra}"""


SPECIAL_USE_MAILBOXES = """\
  mailbox Drafts {
    auto = subscribe
    special_use = \\Drafts
  }
  mailbox Sent {
    auto = subscribe
    special_use = \\Sent
  }
  mailbox Trash {
    auto = subscribe
    special_use = \\Trash
  }
  mailbox Junk {
    auto = subscribe
    special_use = \\Junk
  }
"""


def capability_setting(capability):
    """The configuration line of an announced capability list, or none."""
    if capability is None:
        return ""
    if not all(c.isalnum() or c in "=+-._ " for c in capability):
        raise SystemExit("an IMAP capability list holds atoms only: %r" % capability)
    return "imap_capability = %s\n" % capability


def wait_for_end(lifetime, child):
    """Returns when standard input closes, the lifetime is over or Dovecot has stopped."""
    deadline = time.monotonic() + lifetime
    stdin_open = True
    while child.poll() is None:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        if not stdin_open:
            time.sleep(min(left, 0.5))
            continue
        ready, _, _ = select.select([sys.stdin], [], [], min(left, 0.5))
        if ready and not sys.stdin.buffer.read1(4096):
            return


def wait_listening(ports, child, timeout=20):
    deadline = time.monotonic() + timeout
    for host, port in ports:
        while True:
            try:
                with socket.create_connection((host, port), timeout=1):
                    break
            except OSError:
                if time.monotonic() > deadline or child.poll() is not None:
                    raise RuntimeError("dovecot is not listening on %s:%d" % (host, port))
                time.sleep(0.05)


def serve(args):
    directory = os.path.abspath(args.dir)
    os.makedirs(directory, mode=0o700, exist_ok=True)
    os.makedirs(os.path.join(directory, "state"), mode=0o700, exist_ok=True)
    os.makedirs(os.path.join(directory, "run"), mode=0o755, exist_ok=True)
    # Dovecot refuses to run its login processes as root and its mail processes for UID 0: as
    # root, the folder is handed to Dovecot's own unprivileged user and Dovecot runs as that user,
    # exactly as it runs for an ordinary user.
    run_as = None
    if os.getuid() == 0:
        for name in ("dovecot", "nobody"):
            try:
                run_as = pwd.getpwnam(name)
                break
            except KeyError:
                pass
        os.chmod(directory, 0o755)
    uid, gid = (run_as.pw_uid, run_as.pw_gid) if run_as else (os.getuid(), os.getgid())
    user = pwd.getpwuid(uid).pw_name
    group = grp.getgrgid(gid).gr_name
    home = os.path.join(directory, "home", args.user)
    maildir = os.path.join(home, "Maildir")
    maildir_folder(maildir, "INBOX")
    if args.cert:
        cert, key = os.path.abspath(args.cert), os.path.abspath(args.key)
    else:
        cert, key = make_certificate(directory)
    with open(os.path.join(directory, "passwd"), "w") as f:
        os.fchmod(f.fileno(), 0o600)
        f.write("%s:{PLAIN}%s:%d:%d::%s::\n" % (args.user, args.password, uid, gid, home))
    # Another program may take a chosen port before Dovecot binds it: a few tries.
    for attempt in range(3):
        ports = free_ports([("imap", "127.0.0.1"), ("imaps", "127.0.0.1"), ("pop3", "127.0.0.1"),
                            ("pop3s", "127.0.0.1"), ("imap_strict", "127.0.0.2"), ("pop3_strict", "127.0.0.2")])
        config = os.path.join(directory, "dovecot.conf")
        with open(config, "w") as f:
            f.write(CONFIG.format(dir=directory, tag=os.getpid(), user=user, group=group, uid=uid, gid=gid,
                                  cert=cert, key=key,
                                  mailboxes="" if args.no_special_use else SPECIAL_USE_MAILBOXES,
                                  extra=capability_setting(args.imap_capability), **ports))
        log = open(os.path.join(directory, "dovecot.stderr"), "wb")
        privileges = {}
        if run_as:
            for root, dirs, files in os.walk(directory):
                for name in dirs + files + ["."]:
                    os.lchown(os.path.join(root, name), uid, gid)
            privileges = dict(user=uid, group=gid, extra_groups=[])
        child = subprocess.Popen([DOVECOT, "-F", "-c", config], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                 **privileges)
        try:
            wait_listening([("127.0.0.1", ports["imap"]), ("127.0.0.1", ports["imaps"]), ("127.0.0.1", ports["pop3"]),
                            ("127.0.0.1", ports["pop3s"]), ("127.0.0.2", ports["imap_strict"]),
                            ("127.0.0.2", ports["pop3_strict"])], child)
            break
        except RuntimeError as e:
            failure = e
            if child.poll() is None:
                child.terminate()
                child.wait()
    else:
        print(failure, file=sys.stderr)
        for name in ("dovecot.stderr", "dovecot.log"):
            try:
                sys.stderr.write(open(os.path.join(directory, name)).read())
            except OSError:
                pass
        sys.exit(1)

    def stop(*_):
        if child.poll() is None:
            child.terminate()
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    info = dict(ports, host="127.0.0.1", strict_host="127.0.0.2", cafile=cert, maildir=maildir,
                user=args.user, pid=os.getpid(), dir=directory)
    print(json.dumps(info), flush=True)
    wait_for_end(args.lifetime, child)
    stop()


def message(args):
    folder = maildir_folder(args.maildir, args.folder)
    if args.raw_file:
        with open(args.raw_file, "rb") as f:
            raw = f.read()
    else:
        body = b"Hello.\r\n"
        if args.body_file:
            with open(args.body_file, "rb") as f:
                body = f.read()
        date = args.date or email.utils.formatdate(localtime=False)
        raw = ("From: %s\r\nTo: user@example.org\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <%s.%d@example.org>\r\n"
               "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "Content-Transfer-Encoding: 8bit\r\n\r\n" % (args.sender, args.subject, date, time.time_ns(),
                                                             os.getpid())).encode("utf-8") + body
    now = time.time_ns()
    # Dovecot numbers new mail in the order of these names: seconds, then microseconds.
    unique = "%d.M%06dP%d.webtest" % (now // 1000000000, now // 1000 % 1000000, os.getpid())
    flags = "".join(sorted(args.flags))
    target = "cur" if flags else "new"
    name = unique + (":2," + flags if flags else "")
    tmp = os.path.join(folder, "tmp", unique)
    with open(tmp, "wb") as f:
        f.write(raw)
    os.rename(tmp, os.path.join(folder, target, name))
    owner = os.stat(args.maildir)
    if os.getuid() == 0 and owner.st_uid != 0:
        # Written by root for a Dovecot that runs unprivileged.
        for path in (os.path.join(folder, target, name), folder, os.path.join(folder, "cur"),
                     os.path.join(folder, "new"), os.path.join(folder, "tmp")):
            os.lchown(path, owner.st_uid, owner.st_gid)
    print(name)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("serve")
    p.add_argument("--dir", required=True)
    p.add_argument("--user", default="tester")
    p.add_argument("--password", default="titok-Jelszo1")
    p.add_argument("--lifetime", type=float, default=300)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--imap-capability", help="the capabilities announced after login (default: Dovecot's own)")
    p.add_argument("--no-special-use", action="store_true",
                   help="no folder is made or marked for a special use (no Drafts, Sent, Trash, Junk)")
    p = sub.add_parser("message")
    p.add_argument("--maildir", required=True)
    p.add_argument("--folder", default="INBOX")
    p.add_argument("--flags", default="", help="Maildir flags: S seen, F flagged, R answered, T deleted")
    p.add_argument("--subject", default="Teszt")
    p.add_argument("--from", dest="sender", default="Feladó <sender@example.org>")
    p.add_argument("--date")
    p.add_argument("--body-file")
    p.add_argument("--raw-file")
    args = parser.parse_args()
    {"serve": serve, "message": message}[args.command](args)


if __name__ == "__main__":
    main()
