#!/usr/bin/env python3
"""The web page in a real browser: Debian's headless Chromium driven over the DevTools Protocol
(on a pipe, --remote-debugging-pipe, so nothing but the standard library is needed).

For a table of slot sets of the real SPD dumps (accepted, refused for each kind of reason, mixed,
other dump forms, bad input) the page is given the files through its file inputs (or pasted text,
or a link's query string), and what it shows must equal what `meminit spd check` (--json and
text), `meminit spd decode` and `meminit run --json` say of the same files. Every request the page
makes must stay inside its own folder (file:, data:, blob:), and nothing may reach the console as
an error.

usage: page_test.py --page web/index.html --meminit build/meminit --dumps tests/data/spd
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

SODIMM = "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex"
UDIMM = "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex"
UDIMM_1R = "ddr2-udimm-1gb-800-singlerank-x8-goldenempire-cl4-ddr2-800-a.hex"
UDIMM_2G = "ddr2-udimm-2gb-667-dualrank-x8-kingston-2g-udimm-pc2-5300.hex"
UDIMM_F6 = "ddr2-udimm-2gb-800-dualrank-x8-dqve1b16-byte0-f6.hex"
UDIMM_533 = "ddr2-udimm-512mb-533-dualrank-x8-corsair-vs512mb533d2.hex"
RDIMM = "ddr2-rdimm-1gb-400-singlerank-x4-ecc-micron-mt18htf12872y-40ea2.hex"
DDR1 = "ddr1-udimm-512mb-266-dualrank-x8-m2u51264ds8ha0g-75.hex"
DDR3 = "ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7.hex"
BINARY = "samsung-sodimm.bin"
I2CDUMP = "samsung-sodimm.i2cdump.txt"
HEXDUMP = "samsung-sodimm.hexdump-C.txt"
UNREADABLE = "samsung-sodimm-128.i2cdump-XX.txt"
NOT_SPD = "not-an-spd-dump.txt"  # written by the test
BAD_CHECKSUM = "bad-checksum.hex"  # written by the test: the SO-DIMM with byte 63 changed

# (what the set shows, the file of slots 0..3 (None: empty), how the page is given them)
CASES = [
    ("accepted: one SO-DIMM", [SODIMM], "file"),
    ("accepted: one per channel", [SODIMM, None, SODIMM], "file"),
    ("accepted: four SO-DIMMs", [SODIMM, SODIMM, SODIMM, SODIMM], "file"),
    ("accepted with a checksum warning", [BAD_CHECKSUM], "file"),
    ("refused: module type (unbuffered)", [UDIMM], "file"),
    ("refused: module type (unbuffered, single rank)", [None, UDIMM_1R], "file"),
    ("refused: registered x4", [RDIMM], "file"),
    ("refused: memory type DDR1", [DDR1], "file"),
    ("refused: memory type DDR3", [None, None, DDR3], "file"),
    ("refused: byte 0 rewritten", [UDIMM_F6], "file"),
    ("mixed: SO-DIMM and unbuffered DIMM", [SODIMM, UDIMM], "file"),
    ("mixed: three kinds of refusal and a SO-DIMM", [UDIMM_2G, SODIMM, DDR3, UDIMM_533], "file"),
    ("mixed: SO-DIMMs around a registered DIMM", [SODIMM, RDIMM, SODIMM], "file"),
    ("dump forms: raw binary, i2cdump, hexdump -C", [BINARY, I2CDUMP, None, HEXDUMP], "file"),
    ("bad input: not an SPD dump", [SODIMM, NOT_SPD], "file"),
    ("bad input: unreadable bytes", [UNREADABLE], "file"),
    ("pasted text", [SODIMM, UDIMM], "paste"),
    ("a link's query string", [SODIMM, UDIMM], "query"),
]

PASTED = "pasted text"  # the page's name for pasted text
SKIPPED = 77  # CTest's skip status for this test


class Browser:
    """One headless Chromium, its DevTools Protocol on file descriptors 3 (in) and 4 (out)."""

    def __init__(self, chromium, work):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def wire():
            # Through copies, so that a pipe end that already is 3 or 4 loses its close-on-exec.
            reads, writes = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(reads, 3)
            os.dup2(writes, 4)

        args = [chromium, "--headless", "--remote-debugging-pipe", "--disable-gpu",
                "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-quic", "--user-data-dir=" + os.path.join(work, "profile")]
        # The browser's sandbox refuses to start as root; anyone else keeps it.
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        self.log = open(os.path.join(work, "chromium.err"), "wb")
        self.process = subprocess.Popen(args, preexec_fn=wire, close_fds=False,
                                        stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("no answer from the browser")
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise RuntimeError("the browser closed its DevTools pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def open_page(self):
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = self.call("Target.attachToTarget",
                             {"targetId": target["targetId"], "flatten": True}, session=False)
        self.session = attached["sessionId"]
        for domain in ("Page", "Network", "Runtime", "Log", "DOM"):
            self.call(domain + ".enable")

    def evaluate(self, expression, await_promise=False):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": await_promise})
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.05)
        raise TimeoutError("the page never satisfied: " + expression)


# What the page shows, read from its DOM: the verdict, each slot's row, the command's text.
SHOWN = r"""
(() => {
  const data = (node) => node ? Object.assign({}, node.dataset) : null;
  const text = (id) => { const n = document.getElementById(id); return n ? n.textContent : null; };
  return {
    status: data(document.getElementById('status')),
    verdict: data(document.getElementById('verdict')),
    reason: text('reason'),
    chosen_rate: text('chosen-rate'),
    chosen_cl: text('chosen-cl'),
    rate_text: text('rate-text'),
    cas_text: text('cas-text'),
    whole_boot: data(document.getElementById('whole-boot')),
    would_boot: Array.from(document.querySelectorAll('#would-boot li[data-without]'), data),
    slots: Array.from(document.querySelectorAll('#slot-verdicts tr[data-slot]'), (row) => ({
      data: data(row), text: Array.from(row.cells, (c) => c.textContent)})),
    check_text: text('check-text'),
    check_error: text('check-error'),
    decoded: Array.from(document.querySelectorAll('details.decode'), (d) => ({
      slot: d.dataset.slot,
      error: d.querySelector('pre.error') ? d.querySelector('pre.error').textContent : '',
      text: d.querySelector('pre.decoded') ? d.querySelector('pre.decoded').textContent : ''})),
    run: data(document.getElementById('run')),
    report: document.getElementById('report') ? document.getElementById('report').srcdoc : null,
    json_href: document.getElementById('download-json') ? document.getElementById('download-json').href : null,
    trace_href: document.getElementById('download-trace') ? document.getElementById('download-trace').href : null,
  };
})()
"""


def field(obj, key):
    """A key of the command's JSON, whichever way it is spelt (fatalCode or fatal_code)."""
    wanted = key.replace("_", "").lower()
    for name, value in obj.items():
        if name.replace("_", "").lower() == wanted:
            return value
    raise KeyError(key)


def attr(value):
    """A JSON value as the page writes it into a data-* attribute (absent for null)."""
    if value is None:
        return None
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


class PageTest(unittest.TestCase):
    options = None

    @classmethod
    def setUpClass(cls):
        o = cls.options
        cls.work = tempfile.mkdtemp(prefix="meminit-web-")
        # The dumps in one folder, the command run in it with bare names, as the page names files.
        cls.dumps = os.path.join(cls.work, "dumps")
        os.makedirs(cls.dumps)
        for name in os.listdir(o.dumps):
            shutil.copy(os.path.join(o.dumps, name), cls.dumps)
        with open(os.path.join(cls.dumps, NOT_SPD), "w") as f:
            f.write("these modules came from a shop\n")
        with open(os.path.join(cls.dumps, SODIMM)) as f:
            lines = f.read().splitlines(keepends=True)
        # Byte 63 is the last of row 0x30: change it so that the checksum no longer matches.
        row = next(i for i, line in enumerate(lines) if line.startswith("30:"))
        parts = lines[row].split()
        parts[16] = "%02x" % ((int(parts[16], 16) + 1) & 0xFF)
        lines[row] = " ".join(parts) + "\n"
        with open(os.path.join(cls.dumps, BAD_CHECKSUM), "w") as f:
            f.writelines(lines)
        cls.browser = Browser(o.chromium, cls.work)
        cls.browser.open_page()
        cls.page_url = "file://" + os.path.abspath(o.page)
        cls.page_dir = os.path.dirname(os.path.abspath(o.page))

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        if os.environ.get("MEMINIT_KEEP_WORK"):
            print("work folder kept:", cls.work)
        else:
            shutil.rmtree(cls.work, ignore_errors=True)

    def meminit(self, *args):
        return subprocess.run([self.options.meminit, *args], cwd=self.dumps, capture_output=True,
                              text=True, check=False)

    def load(self, query=""):
        self.browser.call("Page.navigate", {"url": self.page_url + query})
        self.browser.wait_for("document.getElementById('status') && "
                              "document.getElementById('status').dataset.state === 'answered'")

    def give(self, slots, how):
        """Puts the files into the page's slots as a user would, and waits for its answer."""
        b = self.browser
        if how == "query":
            query = "&".join(f"slot{i}={urllib.parse.quote(name)}" for i, name in enumerate(slots) if name)
            self.load("?" + query)
        else:
            self.load()
        for index, name in enumerate(slots):
            if name is None or how == "query":
                continue
            path = os.path.join(self.dumps, name)
            if how == "paste":
                with open(path) as f:
                    text = f.read()
                b.evaluate(f"(() => {{ const a = document.querySelector('.slot[data-slot=\"{index}\"] textarea');"
                           f" a.value = {json.dumps(text)}; a.dispatchEvent(new Event('input')); }})()")
            else:
                node = b.call("DOM.getDocument")["root"]["nodeId"]
                found = b.call("DOM.querySelector", {
                    "nodeId": node, "selector": f'.slot[data-slot="{index}"] input[type=file]'})
                b.call("DOM.setFileInputFiles", {"nodeId": found["nodeId"], "files": [path]})
        shown_name = {"paste": lambda n: PASTED}.get(how, lambda n: n)
        expected = "|".join(shown_name(n) if n else "-" for n in slots + [None] * (4 - len(slots)))
        b.wait_for(f"document.getElementById('status').dataset.slots === {json.dumps(expected)}")
        return b.evaluate(SHOWN)

    def check_verdict(self, shown, expected):
        v = shown["verdict"]
        accepted = field(expected, "accepted")
        self.assertEqual(v.get("accepted"), attr(accepted))
        for key, name in (("outcome", "outcome"), ("slot", "slot"), ("rank", "rank"),
                          ("check", "check"), ("detail", "detail"), ("fatalCode", "fatal-code"),
                          ("spdByte", "spd-byte"), ("lastProgress", "last-progress")):
            if key in ("slot", "rank", "check", "detail", "fatalCode", "spdByte") and accepted:
                continue
            camel = "".join(p.capitalize() if i else p for i, p in enumerate(name.split("-")))
            self.assertEqual(v.get(camel), attr(field(expected, key)), key)
        if accepted:
            self.assertEqual(v.get("rate"), attr(field(expected, "dataRateMts")))
            self.assertEqual(v.get("cl"), attr(field(expected, "casLatency")))
            self.assertEqual(shown["chosen_rate"], str(field(expected, "dataRateMts")))
            self.assertEqual(shown["chosen_cl"], str(field(expected, "casLatency")))
        else:
            detail = field(expected, "detail")
            self.assertEqual(shown["reason"],
                             field(expected, "check") + (f" ({detail})" if detail else ""))
        rate, cas = field(expected, "rate"), field(expected, "cas")
        self.assertEqual(shown["rate_text"], rate and field(rate, "text"))
        self.assertEqual(shown["cas_text"], cas and field(cas, "text"))
        boot = field(expected, "boot")
        if boot is None:
            self.assertIsNone(shown["whole_boot"])
        else:
            self.assertEqual(shown["whole_boot"], {k: v for k, v in (
                ("outcome", field(boot, "outcome")), ("rate", attr(field(boot, "dataRateMts"))),
                ("cl", attr(field(boot, "casLatency")))) if v is not None})
        would = field(expected, "wouldBoot") or []
        self.assertEqual(shown["would_boot"], [
            {"without": ",".join(map(str, field(w, "without"))),
             "rate": attr(field(field(w, "boot"), "dataRateMts")),
             "cl": attr(field(field(w, "boot"), "casLatency"))} for w in would])

    def check_slots(self, shown, expected):
        rows = {row["data"]["slot"]: row for row in shown["slots"]}
        for slot in field(expected, "slots"):
            alone = field(slot, "alone")
            key = str(field(slot, "slot"))
            if alone is None:
                self.assertNotIn(key, rows)
                continue
            data = rows[key]["data"]
            self.assertEqual(data.get("file"), field(slot, "file"))
            self.assertEqual(data.get("accepted"), attr(field(alone, "accepted")))
            warnings = field(slot, "warnings")
            self.assertEqual(data.get("warnings"), "\n".join(warnings))
            for warning in warnings:
                self.assertIn(warning, rows[key]["text"][4])
            if field(alone, "accepted"):
                self.assertEqual(data.get("rate"), attr(field(alone, "dataRateMts")))
                self.assertEqual(data.get("cl"), attr(field(alone, "casLatency")))
            else:
                self.assertEqual(data.get("check"), field(alone, "check"))
                self.assertEqual(data.get("detail"), attr(field(alone, "detail")) or None)
                self.assertEqual(data.get("fatalCode"), attr(field(alone, "fatalCode")))
                self.assertIn(field(alone, "check"), rows[key]["text"][3])
        self.assertEqual(len(rows), sum(1 for s in field(expected, "slots") if field(s, "alone")))

    def test_answers_equal_the_command(self):
        for label, slots, how in CASES:
            with self.subTest(label):
                self.browser.events.clear()
                shown = self.give(slots, how)
                files = slots if how != "paste" else slots  # the command reads the same files
                names = [n if n else "empty" for n in files]
                while names and names[-1] == "empty":
                    names.pop()
                as_json = self.meminit("spd", "check", "--json", *names)
                as_text = self.meminit("spd", "check", *names)
                if how == "paste":
                    # The page names pasted text "pasted text"; the command names the file.
                    for n in files:
                        if n:
                            as_json.stdout = as_json.stdout.replace(json.dumps(n), json.dumps(PASTED))
                            as_text.stdout = as_text.stdout.replace(n, PASTED)
                self.assertEqual(shown["status"].get("checkStatus"), str(as_json.returncode))
                if as_json.returncode not in (0, 1):
                    self.assertIsNone(shown["verdict"])
                    self.assertEqual(shown["check_error"], as_json.stderr)
                else:
                    expected = json.loads(as_json.stdout)
                    self.check_verdict(shown, expected)
                    self.check_slots(shown, expected)
                    self.assertEqual(shown["check_text"], as_text.stdout)
                self.check_decoded(shown, slots, how)
                self.check_run(shown, names, how, as_json.returncode == 0)
                self.check_requests()

    def check_decoded(self, shown, slots, how):
        decoded = {d["slot"]: d for d in shown["decoded"]}
        self.assertEqual(sorted(decoded), [str(i) for i, n in enumerate(slots) if n])
        for index, name in enumerate(slots):
            if not name:
                continue
            command = self.meminit("spd", "decode", name)
            out, err = command.stdout, command.stderr
            if how == "paste":
                out, err = out.replace(name, PASTED), err.replace(name, PASTED)
            self.assertEqual(decoded[str(index)]["text"], out, name)
            self.assertEqual(decoded[str(index)]["error"], err, name)

    def check_run(self, shown, names, how, accepted):
        if not accepted:
            self.assertIsNone(shown["run"])
            return
        args = [f"--slot={i}={n}" for i, n in enumerate(names) if n != "empty"]
        run = self.meminit("run", *args, "--json", "-")
        self.assertEqual(shown["run"]["status"], str(run.returncode))
        downloaded = self.browser.evaluate(f"fetch({json.dumps(shown['json_href'])}).then(r => r.text())",
                                           await_promise=True)
        expected = run.stdout
        if how == "paste":
            for n in names:
                if n != "empty":
                    expected = expected.replace(json.dumps(n), json.dumps(PASTED))
        self.assertEqual(downloaded, expected)
        trace = self.browser.evaluate(f"fetch({json.dumps(shown['trace_href'])}).then(r => r.text())",
                                      await_promise=True)
        self.assertEqual(trace, self.meminit("run", *args, "--trace", "-").stdout)
        report = self.meminit("run", *args, "--report", "-").stdout
        if how != "paste":
            self.assertEqual(shown["report"], report)
        # The report shown inside the page ran its script without an error.
        self.browser.wait_for("(() => { const d = document.getElementById('report').contentDocument;"
                              " return d && d.documentElement.dataset.script === 'ran'; })()")

    def check_requests(self):
        """Every request stays in the page's folder; no console error, no uncaught exception."""
        for event in self.browser.events:
            method, params = event["method"], event.get("params", {})
            if method == "Network.requestWillBeSent":
                url = params["request"]["url"]
                local = url.startswith("file://" + self.page_dir + "/") or url.startswith(("data:", "blob:"))
                self.assertTrue(local, "the page made a request outside its folder: " + url)
            elif method == "Runtime.exceptionThrown":
                self.fail("uncaught exception: " + json.dumps(params["exceptionDetails"])[:2000])
            elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                self.fail("console error: " + params["entry"]["text"])
            elif method == "Runtime.consoleAPICalled" and params["type"] in ("error", "warning"):
                self.fail("console: " + json.dumps(params["args"])[:2000])

    def test_served_page_loads_the_wasm_beside_it(self):
        """Served over HTTP the page loads meminit.js and meminit.wasm from its own origin."""
        server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1",
                                   "--directory", self.page_dir, "0"],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            line = server.stdout.readline()  # "Serving HTTP on 127.0.0.1 port N (...) ..."
            port = line.split(" port ")[1].split()[0]
            origin = f"http://127.0.0.1:{port}/"
            self.browser.events.clear()
            self.browser.call("Page.navigate", {"url": origin + "index.html?slot0=" + SODIMM})
            self.browser.wait_for("document.getElementById('status') && "
                                  "document.getElementById('status').dataset.state === 'answered'")
            self.assertEqual(self.browser.evaluate("document.getElementById('verdict').dataset.accepted"),
                             "true")
            urls = [e["params"]["request"]["url"] for e in self.browser.events
                    if e["method"] == "Network.requestWillBeSent"]
            self.assertIn(origin + "meminit.wasm", urls)
            self.assertNotIn(origin + "meminit-single.js", urls)
            for url in urls:
                self.assertTrue(url.startswith((origin, "data:", "blob:")), url)
        finally:
            server.terminate()
            server.wait(timeout=10)

    def test_unknown_example_is_said(self):
        self.load("?slot0=no-such-dump.hex")
        notice = self.browser.evaluate("document.querySelector('.notice') && document.querySelector('.notice').textContent")
        self.assertEqual(notice, "?slot0=no-such-dump.hex: no such example dump")
        self.assertEqual(self.browser.evaluate("document.getElementById('status').dataset.slots"), "-|-|-|-")

    def test_emptying_a_slot_checks_the_rest(self):
        self.give([SODIMM, UDIMM], "file")
        self.browser.evaluate("document.querySelector('.slot[data-slot=\"1\"] .clear').click()")
        self.browser.wait_for(f"document.getElementById('status').dataset.slots === {json.dumps(SODIMM + '|-|-|-')}")
        self.assertEqual(self.browser.evaluate("document.getElementById('verdict').dataset.accepted"), "true")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--meminit", required=True)
    parser.add_argument("--dumps", required=True)
    parser.add_argument("--chromium", default=os.environ.get("MEMINIT_CHROMIUM") or shutil.which("chromium"))
    options, rest = parser.parse_known_args()
    if not options.chromium:
        print("skipped: chromium not found on PATH (or MEMINIT_CHROMIUM): install it with "
              "scripts/install-deps.sh")
        return SKIPPED
    if not os.path.exists(os.path.join(os.path.dirname(options.page), "meminit-single.js")):
        print(f"skipped: {options.page}: the page is not built; run `make web`")
        return SKIPPED
    options.meminit = os.path.abspath(options.meminit)
    PageTest.options = options
    result = unittest.main(argv=[sys.argv[0], *rest], verbosity=2, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
