"""vorkel-check as a user runs it: its command line, its output whatever a
file holds, and its view of the serial ports.

usage: test_checker.py TOOL FIXTURES HAVE_LIBUDEV
"""
import grp
import json
import os
import pty
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

TOOL, FIXTURES, HAVE_LIBUDEV = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
# The fake device tree preloads a library of its own; the sanitizers' runtime
# must then not insist on coming first.
ENV = dict(os.environ, ASAN_OPTIONS="verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""))


def run(*args, user=None):
    command = [TOOL, *args]
    if user is not None:
        account = pwd.getpwnam(user)
        command = ["setpriv", "--reuid", str(account.pw_uid), "--regid", str(account.pw_gid),
                   "--clear-groups", *command]
    done = subprocess.run(command, capture_output=True, env=ENV, timeout=60)
    return done.returncode, done.stdout, done.stderr


def strict_json(raw):
    """The document, read as strict UTF-8 JSON: any invalid byte fails."""
    return json.loads(raw.decode("utf-8", "strict"))


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vorkel-check-")
        os.chmod(self.folder, 0o755)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def write(self, data, name="vorkel.ini"):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)
        return path


class CommandLine(Folder):
    def test_warnings_alone_are_the_report_lines_of_the_warnings(self):
        fixture = os.path.join(FIXTURES, "silent_changes.ini")
        status, full, _ = run(fixture)
        for option in ("-q", "--warnings"):
            with self.subTest(option):
                quiet_status, quiet, _ = run(option, fixture)
                self.assertEqual((quiet_status, status), (1, 1))
                lines = quiet.decode().splitlines()
                self.assertEqual(lines[-1], "13 warnings")
                warnings = [l for l in full.decode().splitlines() if ": warning: " in l]
                self.assertEqual(lines[:-1], warnings)
        # The full report says first how many there are of each kind.
        head = full.decode().splitlines()[1:3]
        self.assertTrue(head[0].startswith("13 warnings, listed at the end: 1 port-relative, "),
                        head)
        self.assertIn("2 unknown-section", head[0])
        self.assertEqual(head[1], "(3 of them after the table's end at line 25: not used until "
                                  "it is mended)")
        # The JSON marks the same warnings with the line of the table's end.
        _, out, _ = run("--json", fixture)
        marked = [(w["line"], w.get("after_table_end")) for w in strict_json(out)["warnings"]
                  if "after_table_end" in w]
        self.assertEqual(marked, [(27, 25), (28, 25), (32, 25)])
        status, quiet, _ = run("-q", os.path.join(FIXTURES, "worked_example.ini"))
        self.assertEqual((status, quiet), (0, b"0 warnings\n"))

    def test_names_lists_add_names_whatever_their_format(self):
        # One name a line, with blank and comment lines, and CR LF line ends.
        plain = self.write(b"# the add-on's names\r\n\r\nvendor/panel/one\r\n  vendor/panel/two  \r\n",
                           "names.txt")
        path = self.write(b"[serial]\nport_0 = /dev/ttyACM0\n[Key1]\nmode = command\n"
                          b"command = vendor/panel/one\n[Key2]\nmode = command\n"
                          b"command = vendor/panel/two\n[Key3]\nmode = command\n"
                          b"command = vendor/panel/tow\n")
        status, out, _ = run("--json", "--names", plain, path)
        self.assertEqual(status, 1)
        [warning] = strict_json(out)["warnings"]
        self.assertEqual((warning["line"], warning["kind"]), (11, "unlisted-command"))
        self.assertIn('did you mean "vendor/panel/two"?', warning["message"])

    def test_help_and_version_go_to_stdout_with_status_0(self):
        for option in ("--help", "-h"):
            status, out, _ = run(option)
            self.assertEqual(status, 0)
            self.assertIn(b"usage: vorkel-check", out)
            self.assertIn(b"--xplane DIR", out)
        status, out, _ = run("--version")
        self.assertEqual(status, 0)
        self.assertRegex(out.decode(), r"^vorkel-check \d+\.\d+\.\d+\n$")

    def test_command_line_mistakes_are_errors_not_file_names(self):
        path = self.write(b"[serial]\nport_0 = /dev/ttyACM0\n")
        hint = b"vorkel-check --help tells the options"
        # (arguments, what stderr says, whether the mistake is the command
        # line's: only then does it point to --help; a list that cannot be
        # read was named rightly)
        cases = [
            (["--jsn", path], b"unknown option --jsn", True),
            (["-x", path], b"unknown option -x", True),
            ([path, path], b"more than one file", True),
            (["--xplane"], b"a value is missing after --xplane", True),
            (["--xplane", self.folder, "--datarefs", path, path], b"--xplane names both lists",
             True),
            (["--xplane", self.folder, path], b"DataRefs.txt: cannot be read", False),
            (["--datarefs", path, path], b"not a DataRefs.txt", False),
            (["--datarefs", self.folder, path], b"cannot be read: not a file", False),
            (["--commands", os.path.join(self.folder, "missing.txt"), path],
             b"missing.txt: cannot be read: No such file or directory", False),
            (["--names", os.path.join(self.folder, "missing.txt"), path],
             b"missing.txt: cannot be read: No such file or directory", False),
            (["--names"], b"a value is missing after --names", True),
            (["-q", "--json", path], b"two reports", True),
        ]
        for args, said, command_line in cases:
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertEqual(status, 2)
                self.assertIn(said, err)
                self.assertEqual(hint in err, command_line)
                self.assertEqual(out, b"")
        # After "--" a name that begins with "-" is a file.
        status, out, _ = run("--", "-missing.ini")
        self.assertEqual(status, 2)
        self.assertIn(b"-missing.ini: cannot be read", out)

    def test_both_lists_given_alone_check_as_the_install_folder_does(self):
        lists = os.path.join(FIXTURES, "xplane", "Resources", "plugins")
        fixture = os.path.join(FIXTURES, "xplane_lists.ini")
        kinds = []
        for args in (["--xplane", os.path.join(FIXTURES, "xplane")],
                     ["--datarefs", os.path.join(lists, "DataRefs.txt"),
                      "--commands", os.path.join(lists, "Commands.txt")]):
            status, out, _ = run("--json", *args, fixture)
            self.assertEqual(status, 1)
            kinds.append([(w["line"], w["kind"]) for w in strict_json(out)["warnings"]])
        self.assertEqual(kinds[0], kinds[1])
        self.assertIn((46, "unknown-dataref"), kinds[0])
        # With only the commands list, dataref names go unchecked.
        status, out, _ = run("--json", "--commands", os.path.join(lists, "Commands.txt"), fixture)
        found = {w["kind"] for w in strict_json(out)["warnings"]}
        self.assertIn("unknown-command", found)
        self.assertNotIn("unknown-dataref", found)


# Bytes a file may hold, each put into a section name, a dataref name, a
# port name and a glued comment. Some end a string right after a lead byte,
# so a reader that trusts the lead byte runs past the end.
BYTES = [
    ("two-byte", "é".encode()),
    ("three-byte", "€".encode()),
    ("four-byte", "😀".encode()),
    ("highest code point", "\U0010FFFF".encode()),
    ("lead F5", b"\xf5\x80\x80\x80"),
    ("lead FF", b"\xff"),
    ("lead C0, overlong", b"\xc0\xaf"),
    ("three-byte overlong", b"\xe0\x80\xaf"),
    ("four-byte overlong", b"\xf0\x80\x80\xaf"),
    ("surrogate", b"\xed\xa0\x80"),
    ("past U+10FFFF", b"\xf4\x90\x80\x80"),
    ("stray follow byte", b"\x80"),
    ("three-byte lead at the end", b"\xe2"),
    ("three-byte lead and one follow at the end", b"\xe2\x82"),
    ("four-byte lead and two follows at the end", b"\xf0\x9f\x98"),
    ("terminal colours", b"\x1b[31mred\x1b[0m"),
    ("bell and backspace", b"\x07\x08"),
    ("C1 control sequence introducer", b"\xc2\x9b" + b"2J"),
    ("delete", b"\x7f"),
]


COMMON = b"""[mode]
log = on
[serial]
port_0 = /dev/ttyACM0
port_1 = /dev/ttyACM1
[device]
port = 0
[Key1]
mode = command
command = sim/lights/landing_lights_toggle
[LED1]
mode = datarefPoll
dataref = sim/cockpit/electrical/landing_lights_on
port = 0
pos = 1
[device]
port = 1
[Key2]
mode = command
command = sim/lights/taxi_lights_toggle
"""

# An aircraft's file that takes its ports from the common file.
AIRCRAFT = b"""[device]
port = 1
[Key5]
mode = command
command = sim/lights/beacon_lights_toggle
[LED2]
mode = datarefPoll
dataref = sim/cockpit/electrical/beacon_lights_on
port = 1
pos = 2
"""


class CommonFile(Folder):
    """An aircraft's file read as the plug-in reads it: after the common file
    of the X-Plane folder it lies in."""

    def lay_out(self, aircraft):
        os.makedirs(os.path.join(self.folder, "Resources", "plugins"))
        os.makedirs(os.path.join(self.folder, "Aircraft", "Test"))
        common = self.write(COMMON, os.path.join("Resources", "plugins", "vorkel.ini"))
        return common, self.write(aircraft, os.path.join("Aircraft", "Test", "vorkel.ini"))

    def test_inside_an_xplane_folder_ports_come_from_the_common_file(self):
        common, aircraft = self.lay_out(AIRCRAFT)
        for target in (aircraft, os.path.dirname(aircraft)):
            with self.subTest(target):
                status, out, _ = run(target)
                text = out.decode()
                self.assertEqual(status, 0, text)
                self.assertIn(": read after the common file %s, as the plug-in reads an "
                              "aircraft's file: ports 0, 1 named there\n" % common, text)
                self.assertIn("  slot 1  /dev/ttyACM1  (common file)", text)
                self.assertIn("  log         \"on\"  (common file)", text)
        document = strict_json(run("--json", aircraft)[1])
        self.assertEqual(document["common_file"]["how"], "found")
        self.assertEqual(document["common_file"]["ports"], [0, 1])
        self.assertEqual(document["warnings"], [])
        # Only the aircraft's own entries are its report.
        self.assertEqual([e["section"] for e in document["entries"]], ["Key5", "LED2"])
        # The common file itself is read alone, as the plug-in reads it first.
        status, out, _ = run("-q", common)
        self.assertEqual((status, out.decode()), (0, "0 warnings\n"))

    def test_alone_one_warning_says_what_it_needs(self):
        lone = self.write(AIRCRAFT)
        status, out, _ = run("-q", lone)
        lines = out.decode().splitlines()
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 2, lines)
        self.assertIn(":4: warning: no [serial] slot names port 1, which 2 bindings use: an "
                      "aircraft's file takes its ports from the common file", lines[0])
        self.assertIn("give --xplane DIR or --common FILE [ports-from-common]", lines[0])
        # Given the common file, it checks as it does in place.
        common = self.write(COMMON, "common.ini")
        status, out, _ = run("-q", "--common", common, lone)
        self.assertEqual((status, out.decode().splitlines()[1:]), (0, ["0 warnings"]))
        status, _, err = run("--common", os.path.join(self.folder, "none.ini"), lone)
        self.assertEqual(status, 2)
        self.assertIn(b"cannot read the common file", err)

    def test_common_file_missing_in_the_xplane_folder(self):
        _, aircraft = self.lay_out(AIRCRAFT)
        os.remove(os.path.join(self.folder, "Resources", "plugins", "vorkel.ini"))
        status, out, _ = run("-q", aircraft)
        self.assertEqual(status, 1)
        self.assertIn("vorkel.ini cannot be read (open failed: No such file or directory), so "
                      "the plug-in has no panel for them", out.decode())

    def test_shared_boards_are_reported(self):
        _, aircraft = self.lay_out(b"[operation]\ncommon_boards = on\n" + AIRCRAFT)
        status, out, _ = run(aircraft)
        self.assertEqual(status, 0, out)
        self.assertIn("common_boards = on: its 2 bindings for port 0 kept", out.decode())
        shared = strict_json(run("--json", aircraft)[1])["common_file"]
        self.assertEqual((shared["common_boards"], shared["boards"], shared["bindings"]),
                         (True, [0], 2))
        # Alone, the same file says that the boards it leaves come from elsewhere.
        elsewhere = tempfile.mkdtemp(prefix="vorkel-check-")
        self.addCleanup(shutil.rmtree, elsewhere)
        lone = os.path.join(elsewhere, "vorkel.ini")
        with open(lone, "wb") as f:
            f.write(b"[serial]\nport_1 = /dev/ttyACM1\n[operation]\ncommon_boards = on\n" + AIRCRAFT)
        status, out, _ = run(lone)
        self.assertEqual(status, 0, out)
        self.assertIn("read alone: with common_boards = on the plug-in adds the common file's "
                      "bindings", out.decode())


def utf8(data):
    """The text, when Python's strict decoder takes the bytes as UTF-8."""
    try:
        return data.decode("utf-8", "strict")
    except UnicodeDecodeError:
        return None


def printable(text):
    return text is not None and all(ord(c) >= 0x20 and not 0x7F <= ord(c) < 0xA0 for c in text)


class SafeOutput(Folder):
    def fixture(self, data):
        return self.write(
            b"[serial]\nport_0 = /dev/tty" + data + b"\n"
            b"[Key1 the long label that keeps the section name on the heap " + data + b"]\n"
            b"mode = dataref\ndataref = sim/" + data + b"\n1 = 1\n"
            b"[Key2]\nmode = command\ncommand = sim/x;" + data + b"\n")

    def test_a_label_names_its_binding_in_both_reports(self):
        path = self.write(
            b"[serial]\nport_0 = ttyACM0\n"
            b"[Key1]\nmode = command\ncommand = sim/fuel/pump_1\nlabel = fuel pump L1\n"
            b"[Key2]\nmode = command\ncommand = sim/fuel/pump_2\n"
        )
        status, out, _ = run("--json", path)
        entries = strict_json(out)["entries"]
        self.assertEqual(entries[0]["label"], "fuel pump L1")
        self.assertNotIn("label", entries[1])
        status, out, _ = run(path)
        self.assertRegex(out, rb"\n +label +fuel pump L1\n")
        self.assertNotIn(b"unknown", out)

    def test_json_is_valid_utf8_and_keeps_valid_text(self):
        for name, data in BYTES:
            with self.subTest(name):
                status, out, _ = run("--json", self.fixture(data))
                self.assertEqual(status, 1)  # the glued comment
                document = strict_json(out)
                dataref = document["entries"][0]["dataref"]
                text = utf8(data)
                if text is not None:
                    self.assertEqual(dataref, "sim/" + text)
                    self.assertEqual(document["serial"][0]["name"], "/dev/tty" + text)
                else:
                    self.assertTrue(dataref.startswith("sim/"))
                    self.assertNotEqual(dataref.encode("utf-8", "surrogatepass"), b"sim/" + data)

    def test_text_report_shows_no_control_character_and_no_invalid_byte(self):
        for name, data in BYTES:
            with self.subTest(name):
                status, out, _ = run(self.fixture(data))
                self.assertEqual(status, 1)
                text = out.decode("utf-8", "strict")
                controls = [c for c in text if c != "\n" and not printable(c)]
                self.assertEqual(controls, [])
                if printable(utf8(data)):
                    self.assertIn("sim/" + utf8(data), text)
                else:
                    self.assertIn("sim/\\x", text)


class Ports(Folder):
    def test_named_ports_that_are_missing_shared_or_relative(self):
        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        self.addCleanup(os.close, follower)
        device = os.ttyname(follower)
        link = os.path.join(self.folder, "panel")
        os.symlink(device, link)
        path = self.write(
            "[serial]\nport_0 = {0}\nport_1 = {1}\nport_2 = /dev/vorkel-no-such-port\n"
            "port_3 = {0}\n".format(device, link).encode())
        status, out, _ = run("--json", "--ports", path)
        self.assertEqual(status, 1)
        document = strict_json(out)
        warnings = {(w["line"], w["kind"]): w["message"] for w in document["warnings"]}
        self.assertEqual(sorted(warnings), [(3, "shared-port"), (4, "port-missing"),
                                            (5, "shared-port")])
        self.assertIn("through a link", warnings[(3, "shared-port")])
        self.assertIn("by the same name", warnings[(5, "shared-port")])
        self.assertIn("--ports", warnings[(4, "port-missing")])
        # Without --ports, a file is not checked against this computer's devices.
        status, out, _ = run("--json", path)
        kinds = {w["kind"] for w in strict_json(out)["warnings"]}
        self.assertEqual(kinds, {"shared-port"})

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to run the checker as another user")
    def test_port_this_user_may_not_open_gets_a_hint_that_can_work(self):
        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        self.addCleanup(os.close, follower)
        device = os.ttyname(follower)
        group = grp.getgrnam("dialout").gr_gid
        path = self.write("[serial]\nport_0 = {}\n".format(device).encode())
        # Joining a group helps only where that group may read and write the
        # node, and root's group is never the one to join.
        cases = [(0o660, group, 'its group "dialout" (sudo usermod -aG dialout $USER)'),
                 (0o600, group, "only root may open it: a udev rule"),
                 (0o620, group, "only root may open it: a udev rule"),
                 (0o660, 0, "only root may open it: a udev rule")]
        for mode, gid, hint in cases:
            with self.subTest(mode=oct(mode), gid=gid):
                os.chown(device, 0, gid)
                os.chmod(device, mode)
                status, out, _ = run("--json", "--ports", path, user="nobody")
                self.assertEqual(status, 1, out)
                [warning] = strict_json(out)["warnings"]
                self.assertEqual((warning["line"], warning["kind"]), (2, "port-access"))
                self.assertIn(hint, warning["message"])
                if gid == 0 or mode != 0o660:
                    self.assertNotIn("usermod", warning["message"])

    @unittest.skipUnless(HAVE_LIBUDEV and shutil.which("umockdev-run"),
                         "needs libudev and umockdev")
    def test_listing_from_a_fake_device_tree(self):
        tree = os.path.join(FIXTURES, "ports", "devices.umockdev")
        done = subprocess.run(["umockdev-run", "--device", tree, "--", TOOL, "--json", "--ports"],
                              capture_output=True, env=ENV, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        ports = strict_json(done.stdout)["ports"]
        self.assertEqual([p["node"] for p in ports], ["/dev/ttyACM0", "/dev/ttyUSB0"])
        acm, ftdi = ports
        # The testbed's device files belong to whoever runs the test.
        self.assertEqual((acm["vendor_id"], acm["product_id"], acm["driver"], acm["may_open"]),
                         ("2341", "8036", "cdc_acm", True))
        self.assertEqual(acm["by_id"],
                         ["/dev/serial/by-id/usb-Arduino_LLC_Arduino_Leonardo_HIDPC-if00"])
        self.assertEqual((ftdi["vendor_id"], ftdi["driver"], ftdi["by_id"]),
                         ("0403", "ftdi_sio", []))
        done = subprocess.run(["umockdev-run", "--device", tree, "--", TOOL, "--ports"],
                              capture_output=True, env=ENV, timeout=60)
        self.assertIn(b"/dev/ttyACM0  USB 2341:8036 (Arduino LLC Arduino Leonardo)  driver cdc_acm",
                      done.stdout)

    @unittest.skipUnless(HAVE_LIBUDEV and shutil.which("umockdev-run"),
                         "needs libudev and umockdev")
    def test_each_device_with_the_ser2net_line_that_serves_it(self):
        tree = os.path.join(FIXTURES, "ports", "devices.umockdev")
        listing = subprocess.run(["umockdev-run", "--device", tree, "--", TOOL, "--ports"],
                                 capture_output=True, env=ENV, timeout=60).stdout.decode()
        self.assertIn("one line each in ser2net's /etc/ser2net.yaml", listing)
        # By its stable name where it has one.
        acm_line = ('connection: &panel0 {accepter: "telnet(rfc2217),tcp,2000", connector: '
                    '"serialdev,/dev/serial/by-id/usb-Arduino_LLC_Arduino_Leonardo_HIDPC-if00,'
                    '115200n81,local", options: {kickolduser: true, chardelay: false}}')
        self.assertIn("  " + acm_line + "\n", listing)
        done = subprocess.run(["umockdev-run", "--device", tree, "--", TOOL, "--json", "--ports"],
                              capture_output=True, env=ENV, timeout=60)
        served = [p["ser2net"] for p in strict_json(done.stdout)["ports"]]
        self.assertEqual(served[0], acm_line)
        self.assertIn('"telnet(rfc2217),tcp,2001", connector: "serialdev,/dev/ttyUSB0,', served[1])
        if not shutil.which("ser2net"):
            self.skipTest("ser2net is not installed")
        # ser2net takes the line as it is written, on a pseudo-terminal here
        # and on the loopback alone: it speaks RFC 2217 and carries the board.
        master, slave = pty.openpty()
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        line = served[1].replace("serialdev,/dev/ttyUSB0", "serialdev," + os.ttyname(slave))
        line = line.replace("tcp,2001", "tcp,127.0.0.1,%d" % port)
        config = self.write(("%YAML 1.1\n---\n" + line + "\n").encode(), "ser2net.yaml")
        server = subprocess.Popen(["ser2net", "-n", "-u", "-c", config, "-P", config + ".pid"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 20
            connection = None
            while connection is None and time.monotonic() < deadline:
                try:
                    connection = socket.create_connection(("127.0.0.1", port), timeout=5)
                except OSError:
                    time.sleep(0.05)
            self.assertIsNotNone(connection, "ser2net does not listen")
            with connection:
                greeting = b""
                while b"\xff\xfd," not in greeting and time.monotonic() < deadline:
                    greeting += connection.recv(64)
                self.assertIn(b"\xff\xfd,", greeting)  # DO COM-PORT-OPTION: RFC 2217
                os.write(master, b"{801}")
                got = b""
                while b"{801}" not in got and time.monotonic() < deadline:
                    got += connection.recv(64)
                self.assertIn(b"{801}", got)
        finally:
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
            os.close(master)
            os.close(slave)

    @unittest.skipUnless(HAVE_LIBUDEV and shutil.which("umockdev-run"),
                         "needs libudev and umockdev")
    def test_boards_and_their_dtr_line(self):
        tree = os.path.join(FIXTURES, "ports", "devices.umockdev")
        listing = subprocess.run(["umockdev-run", "--device", tree, "--", TOOL, "--ports"],
                                 capture_output=True, env=ENV, timeout=60).stdout.decode()
        self.assertIn("a board with USB of its own: such boards usually send nothing until DTR "
                      "is on; add \"dtr_N = on\"", listing)
        self.assertIn("a board behind a USB-serial chip: raising DTR resets it", listing)
        done = subprocess.run(["umockdev-run", "--device", tree, "--", TOOL, "--json", "--ports"],
                              capture_output=True, env=ENV, timeout=60)
        self.assertEqual([p.get("board") for p in strict_json(done.stdout)["ports"]],
                         ["native-usb", "usb-serial-chip"])
        # The Leonardo without DTR, the FTDI board with it; the Leonardo's DTR
        # raised and the FTDI's left off need no word.
        cases = [("port_0 = /dev/ttyACM0\nport_1 = /dev/ttyUSB0\ndtr_1 = on\n",
                  [(2, "port-dtr-off", 'add "dtr_0 = on"'), (4, "port-dtr-resets", "resets it")]),
                 ("port_0 = /dev/ttyACM0\ndtr_0 = on\nport_1 = /dev/ttyUSB0\n", [])]
        for ports, expected in cases:
            with self.subTest(ports=ports):
                path = self.write(("[serial]\n" + ports).encode())
                done = subprocess.run(
                    ["umockdev-run", "--device", tree, "--", TOOL, "--json", "--ports", path],
                    capture_output=True, env=ENV, timeout=60)
                warnings = strict_json(done.stdout)["warnings"]
                self.assertEqual([(w["line"], w["kind"]) for w in warnings],
                                 [(line, kind) for line, kind, _ in expected])
                for warning, (_, _, said) in zip(warnings, expected):
                    self.assertIn(said, warning["message"])

    @unittest.skipUnless(HAVE_LIBUDEV and shutil.which("umockdev-run"),
                         "needs libudev and umockdev")
    def test_no_device_found_says_what_to_check(self):
        done = subprocess.run(["umockdev-run", "--", TOOL, "--ports"], capture_output=True,
                              env=ENV, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        out = done.stdout.decode()
        self.assertIn("none found", out)
        for hint in ("cable", "dmesg", "cdc_acm", "lsusb"):
            self.assertIn(hint, out)

    def test_a_link_to_the_terminal_is_told_with_ports(self):
        link = os.path.join(self.folder, "panel")
        os.symlink("/dev/tty", link)
        path = self.write("[serial]\nport_0 = {}\n".format(link).encode())
        status, out, _ = run("--json", "--ports", path)
        [warning] = strict_json(out)["warnings"]
        self.assertEqual((warning["line"], warning["kind"]), (2, "port-own-terminal"))
        self.assertIn("leads to the terminal the simulator runs in", warning["message"])
        # Without --ports a link is not followed.
        status, out, _ = run("--json", path)
        self.assertEqual((status, strict_json(out)["warnings"]), (0, []))

    @unittest.skipIf(HAVE_LIBUDEV, "this build has libudev")
    def test_listing_without_libudev_says_so(self):
        status, _, err = run("--ports")
        self.assertEqual(status, 2)
        self.assertIn(b"built without libudev", err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
