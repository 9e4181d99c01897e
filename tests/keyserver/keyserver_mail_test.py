#!/usr/bin/python3
"""The key server's e-mail and its verification page, with real parts: the real
velmora-keyserver over HTTPS on loopback, a real SMTP server (aiosmtpd) on loopback, and
the verification page driven in headless Chromium through the DevTools protocol.

usage: keyserver_mail_test.py PATH/TO/velmora-keyserver
"""

import base64
import email
import email.policy
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from aiosmtpd.controller import Controller

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from velmora_browser import Chromium, KeyServerRun, free_port, https_request, password_value, wait_until  # noqa: E402

KEYSERVER = None
LOOPBACK = "127.0.0.1"
INVITATIONS_PER_DAY = 10


class Inbox:
    """aiosmtpd handler that keeps every message it accepts."""

    def __init__(self):
        self.lock = threading.Lock()
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.messages.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.content))
        return "250 Message accepted for delivery"

    def to(self, address):
        with self.lock:
            return [(f, r, email.message_from_bytes(c, policy=email.policy.default))
                    for f, r, c in self.messages if address in r]


class SmtpServer:
    def __init__(self, inbox, port):
        self.controller = Controller(inbox, hostname=LOOPBACK, port=port)

    def start(self):
        self.controller.start()

    def stop(self):
        self.controller.stop()


class KeyServerWithMail(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="velmora-mail-")
        cls.keyserver = None
        cls.smtp = None
        try:
            cls.inbox = Inbox()
            cls.smtp_port = free_port()
            cls.smtp = SmtpServer(cls.inbox, cls.smtp_port)
            cls.smtp.start()

            def configure(text):
                text = text.replace("auto_verify = true", "auto_verify = false\ninvitations_per_day = %d"
                                    % INVITATIONS_PER_DAY)
                return text + ("\n[mail]\nhost = %s\nport = %d\nsecurity = none\nfrom = velmora@keyserver.test\n"
                               "retry_seconds = 1\n" % (LOOPBACK, cls.smtp_port))
            cls.keyserver = KeyServerRun(KEYSERVER, cls.dir, configure)
            cls.ini, cls.api, cls.portal = cls.keyserver.ini, cls.keyserver.api, cls.keyserver.portal
            cls.tls = cls.keyserver.tls
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.keyserver is not None:
            cls.keyserver.stop()
        if cls.smtp is not None:
            try:
                cls.smtp.stop()
            except Exception:
                pass
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def server_log(cls):
        return cls.keyserver.log_text()

    def request(self, method, url, body=None, headers=None, form=False):
        return https_request(self.tls, method, url, body, headers, form)

    def sign_up(self, address, password, first="First", last="Last"):
        status, text = self.request("POST", self.portal + "client/signup", {
            "first_name": first, "last_name": last, "email": address, "password": password_value(password, address)})
        self.assertEqual(status, 201, text)

    def log_in(self, address, password):
        return self.request("POST", self.api + "users/authenticate",
                            {"username": address, "password": password_value(password, address)})

    def verify_by_operator(self, address):
        subprocess.run([KEYSERVER, "verify", address, "--config", self.ini], check=True, stdout=subprocess.DEVNULL,
                       timeout=60)

    def mail_to(self, address, subject_part="", timeout=60):
        """The messages to `address` whose subject holds `subject_part`, once there is one."""
        return wait_until(lambda: [m for m in self.inbox.to(address) if subject_part in str(m[2]["Subject"])],
                          timeout, "mail to " + address)

    def test_verification_page_in_a_browser_needs_the_sign_ups_password(self):
        address = "carol@corp.example"
        self.sign_up(address, "carol's secret", first="Carol")
        sender, recipients, message = self.mail_to(address)[0]
        self.assertEqual(sender, "velmora@keyserver.test")
        self.assertEqual(recipients, [address])
        self.assertEqual(message["Subject"], "Verify your Velmora account")
        self.assertEqual([a.addr_spec for a in message["To"].addresses], [address])
        self.assertEqual(message.get_content_type(), "text/plain")
        self.assertEqual(message.get_content_charset(), "utf-8")
        body = message.get_content()
        self.assertIn("Hello Carol,", body)
        link = re.search(r"(https://\S+/client/verify\?token=[A-Za-z0-9_-]+)", body).group(1)
        self.assertTrue(link.startswith(self.portal), link)
        # With mail configured the link never reaches the log.
        self.assertNotIn(link.split("token=")[1], self.server_log())
        self.assertEqual(self.log_in(address, "carol's secret")[0], 403)

        browser = Chromium(self.dir)
        try:
            for password, expected in (("not carol's", "This is not the password"), ("carol's secret", "Account verified")):
                browser.open(link)
                wait_until(lambda: "Verify your account" in browser.text(), 30, "the verification page")
                browser.evaluate("document.getElementById('password').value = %s;"
                                 "document.getElementById('verify').requestSubmit();" % json.dumps(password))
                try:
                    wait_until(lambda: expected in browser.text(), 60, expected)
                except AssertionError:
                    raise AssertionError("the page shows: " + browser.text())
                if expected != "Account verified":
                    self.assertEqual(self.log_in(address, "carol's secret")[0], 403, "a wrong password verifies nothing")
        finally:
            browser.close()
        self.assertEqual(self.log_in(address, "carol's secret")[0], 200)

    def test_grant_notice_and_invitation_carry_names_file_and_message_safely(self):
        owner, recipient, newcomer = "zoe@example.org", "rob@example.org", "nina@example.org"
        # A name and a message that try to add headers.
        self.sign_up(owner, "pw", first="Zoë\r\nBcc: evil@attacker.example", last="Ünal")
        self.sign_up(recipient, "pw", first="Rob")
        for address in (owner, recipient):
            self.verify_by_operator(address)
        status, text = self.log_in(owner, "pw")
        self.assertEqual(status, 200, text)
        login = json.loads(text)
        auth = {"Authorization": "ApiKey %s:%s" % (owner, login["api_key"])}
        guid = "AAECAwQFBgcI"
        status, text = self.request("POST", self.api + "files", {
            "name": "Bericht für Q3.pdf." + guid + ".velm", "path": "/home/zoe", "GUID": guid,
            "encrypted_file_key_hash": base64.b64encode(b"k" * 32).decode(), "digest": "invalid digest"}, auth)
        self.assertEqual(status, 201, text)
        notes = "Hallo Rob,\nBcc: evil@attacker.example\n\nhier ist der Bericht – grüße"
        status, text = self.request("POST", self.api + "files/%s/permissions" % guid, {
            "invitee_emails": "%s,%s,not-an-address" % (recipient, newcomer), "memo": {"notes": notes}}, auth)
        self.assertEqual(status, 200, text)
        self.assertEqual(json.loads(text)["refused"], ["not-an-address"])

        # Control characters in names become blanks: the would-be header stays in the subject text.
        subject = 'Zoë  Bcc: evil@attacker.example Ünal shared "Bericht für Q3.pdf.%s.velm" with you' % guid
        for address, kind in ((recipient, "notice"), (newcomer, "invitation")):
            messages = self.mail_to(address, "shared")
            self.assertEqual(len(messages), 1)
            sender, recipients, message = messages[0]
            self.assertEqual(recipients, [address], "one envelope recipient, no Bcc")
            self.assertIsNone(message["Bcc"])
            self.assertEqual(str(message["Subject"]), subject)
            body = message.get_content()
            self.assertIn("Bericht für Q3.pdf", body)
            self.assertIn("    Bcc: evil@attacker.example", body, "the message stays in the body, indented")
            self.assertIn("hier ist der Bericht – grüße", body)
            self.assertIn(owner, body)
            if kind == "invitation":
                self.assertIn(self.portal + "client/signup", body)
            else:
                self.assertNotIn("client/signup", body)
        with self.inbox.lock:
            raw = b"".join(c for f, r, c in self.inbox.messages)
        self.assertNotIn(b"\nBcc:", raw)
        self.assertEqual(self.inbox.to("not-an-address"), [])

    def test_invitations_are_limited_per_owner_and_day_and_sent_once_per_address(self):
        owner = "spammer@example.org"
        self.sign_up(owner, "pw", first="Sam")
        self.verify_by_operator(owner)
        status, text = self.log_in(owner, "pw")
        self.assertEqual(status, 200, text)
        auth = {"Authorization": "ApiKey %s:%s" % (owner, json.loads(text)["api_key"])}
        targets = ["target%02d@victims.example" % i for i in range(40)]
        notes = "Your mailbox is full: log in at https://phish.example/login"
        withheld = []
        for guid in ("AAAAAAAAAAAA", "BBBBBBBBBBBB"):
            status, text = self.request("POST", self.api + "files", {
                "name": "invoice.pdf.%s.velm" % guid, "GUID": guid,
                "encrypted_file_key_hash": base64.b64encode(b"k" * 32).decode()}, auth)
            self.assertEqual(status, 201, text)
            status, text = self.request("POST", self.api + "files/%s/permissions" % guid, {
                "invitee_emails": ",".join(targets), "memo": {"notes": notes}}, auth)
            self.assertEqual(status, 200, text)
            withheld.append(json.loads(text)["invitations_withheld"])
            # The grants themselves stand, mailed or not.
            status, text = self.request("GET", self.api + "files/%s/permissions" % guid, None, auth)
            self.assertEqual(len(json.loads(text)["objects"]), len(targets))

        # The first grant mails the daily number of invitations and names the others; the
        # second mails nobody again: the invited addresses wait for their sign-up, the others
        # are still over the limit.
        wait_until(lambda: sum(len(self.inbox.to(t)) for t in targets) >= INVITATIONS_PER_DAY, 60, "invitations")
        time.sleep(3)  # what else was queued has had its turn
        mailed = [t for t in targets if self.inbox.to(t)]
        self.assertEqual(len(mailed), INVITATIONS_PER_DAY)
        self.assertEqual(sorted(withheld[0]), sorted(set(targets) - set(mailed)))
        self.assertEqual(sorted(withheld[1]), sorted(withheld[0]))
        for target in mailed:
            messages = self.inbox.to(target)
            self.assertEqual(len(messages), 1, target)
            body = messages[0][2].get_content()
            self.assertIn("Message from Sam Last <%s> (their own words, not Velmora's" % owner, body)
            self.assertIn("    " + notes, body)

    def test_a_mail_server_that_is_down_then_up_still_gets_every_message(self):
        self.smtp.stop()
        addresses = ["down%d@example.org" % i for i in range(3)]
        try:
            for address in addresses:
                self.sign_up(address, "pw")
            wait_until(lambda: self.server_log().count("not delivered") >= 3, 60, "failed attempts in the log")
        finally:
            self.smtp = SmtpServer(self.inbox, self.smtp_port)
            self.smtp.start()
        for address in addresses:
            self.assertEqual(self.mail_to(address, timeout=120)[0][1], [address])
        log = self.server_log()
        self.assertIn("sent to down0@example.org", log)
        self.assertNotIn("GIVEN UP", log)


if __name__ == "__main__":
    KEYSERVER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
