#!/usr/bin/python3
"""The portal's permissions page in headless Chromium against the real velmora-keyserver on
loopback: sign up and sign in through the pages (which derive the password value in the
browser: no form sends a password), see who may open a file and its access log, revoke with
a confirmation, and see the revocation hold and logged. With --screenshots DIR each state is
saved there as a PNG (what docs/screenshots/ holds).

usage: portal_permissions_test.py PATH/TO/velmora-keyserver [--screenshots DIR]
"""

import base64
import hashlib
import json
import os
import shutil
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from velmora_browser import Chromium, KeyServerRun, OtherSite, password_value, wait_until  # noqa: E402

KEYSERVER = None
SCREENSHOTS = None
VECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "pre-vectors.json")


def b64(hex_text):
    return base64.b64encode(bytes.fromhex(hex_text)).decode()


class PortalPermissionsPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="velmora-portal-")
        try:
            cls.server = KeyServerRun(KEYSERVER, cls.dir)
        except BaseException:
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise
        with open(VECTORS) as f:
            cls.vectors = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def shot(self, browser, name, **size):
        if SCREENSHOTS:
            browser.screenshot(os.path.join(SCREENSHOTS, name), **size)

    def api(self, method, path, body=None, auth=None):
        status, text = self.server.request(method, self.server.api + path, body,
                                           {"Authorization": auth} if auth else None)
        return status, (json.loads(text) if text.startswith("{") else text)

    def log_in(self, address, password):
        status, reply = self.api("POST", "users/authenticate",
                                 {"username": address, "password": password_value(password, address)})
        self.assertEqual(status, 200, reply)
        return reply, "ApiKey %s:%s" % (address, reply["api_key"])

    def posted_forms(self, browser):
        """The bodies of the form posts the browser sent."""
        return [e["params"]["request"].get("postData", "") for e in browser.events
                if e.get("method") == "Network.requestWillBeSent" and e["params"]["request"]["method"] == "POST"]

    def accessible(self, browser):
        """Every visible field has a label, the page has one h1, buttons have names."""
        problems = browser.evaluate("""(function(){var p=[];
            document.querySelectorAll('input:not([type=hidden])').forEach(function(i){
              if(!i.labels||!i.labels.length) p.push('no label: '+(i.id||i.name));});
            if(document.querySelectorAll('h1').length!==1) p.push('h1 count');
            document.querySelectorAll('button').forEach(function(b){
              if(!(b.getAttribute('aria-label')||b.textContent.trim())) p.push('unnamed button');});
            if(document.documentElement.scrollWidth>window.innerWidth+1) p.push('wider than the window');
            return p;})()""")
        self.assertEqual(problems, [])

    def test_the_owner_signs_in_sees_access_and_revokes(self):
        owner, reader = "olive@example.org", "rex@example.org"
        owner_password, reader_password = "olive's long secret", "rex's secret"
        seeds, scenario = self.vectors["seeds"], self.vectors["scenario"]
        browser = Chromium(self.dir)
        try:
            browser.command("Network.enable")
            # Sign-up through the page: the form sends the derived value, never the password.
            browser.open(self.server.portal + "client/signup")
            browser.wait_for_text("Create your Velmora account")
            self.accessible(browser)
            self.shot(browser, "portal-signup.png", width=900, height=700)
            browser.evaluate("""(function(){var f=document.querySelector('form');
                document.getElementById('first_name').value='Olive';document.getElementById('last_name').value='Owner';
                document.getElementById('email').value=%s;document.getElementById('password').value=%s;
                f.requestSubmit();})()""" % (json.dumps(owner), json.dumps(owner_password)))
            browser.wait_for_text("Account created")

            # The owner's program: keys, a file, a grant and the reader's re-encryption key.
            reply, owner_auth = self.log_in(owner, owner_password)
            status, _ = self.api("PATCH", "users/%d" % reply["user_id"], {
                "main_public_key": b64(seeds[0]["public_key"]), "salt": base64.b64encode(b"s" * 32).decode(),
                "seed": base64.b64encode(b"e" * 64).decode(), "master_key": base64.b64encode(b"m" * 32).decode(),
                "current_password": password_value(owner_password, owner)}, owner_auth)
            self.assertEqual(status, 200)
            status, text = self.server.request("POST", self.server.portal + "client/signup", {
                "first_name": "Rex", "last_name": "Reader", "email": reader,
                "password": password_value(reader_password, reader), "main_public_key": b64(seeds[1]["public_key"])})
            self.assertEqual(status, 201, text)
            _, reader_auth = self.log_in(reader, reader_password)
            guid = "UGxhbk5vdGVz"
            capsule = b64(scenario["capsule"])
            key_hash = base64.b64encode(hashlib.sha256(capsule.encode()).digest()).decode()
            self.assertEqual(self.api("POST", "files", {"name": "plan <2027>.odt.%s.velm" % guid, "path": "/home/olive",
                                                         "GUID": guid, "encrypted_file_key_hash": key_hash,
                                                         "digest": "invalid digest"}, owner_auth)[0], 201)
            self.assertEqual(self.api("POST", "files/%s/permissions" % guid, {"invitee_emails": reader}, owner_auth)[0], 200)
            open_file = {"GUID": guid, "header": capsule}
            self.assertEqual(self.api("POST", "re_encrypt", open_file, reader_auth)[0], 403)  # no key yet
            _, notes = self.api("GET", "users/%d/notifications?is_done=False" % reply["user_id"], None, owner_auth)
            contact = notes["objects"][0]["memo"]["contact_id"]
            self.assertEqual(self.api("PATCH", "users/%d/contacts/%d" % (reply["user_id"], contact),
                                      {"proxy_key": b64(scenario["rk"])}, owner_auth)[0], 202)
            self.assertEqual(self.api("POST", "re_encrypt", open_file, reader_auth)[0], 200)

            # What the tray's "go to portal" opens leads to the sign-in, then to the page.
            browser.open(self.server.portal + "#file|%s|permissions" % guid)
            browser.wait_for_text("Sign in as the owner of file")
            self.accessible(browser)
            browser.evaluate("document.getElementById('email').value=%s;"
                             "document.getElementById('password').value=%s;" % (json.dumps(owner), json.dumps(owner_password)))
            self.shot(browser, "portal-signin.png", width=900, height=600)
            browser.evaluate("document.querySelector('form[data-derive]').requestSubmit()")
            browser.wait_for_text("Who has access now")
            text = browser.text()
            self.assertIn("Permissions of plan <2027>.odt.%s.velm" % guid, text)
            self.assertIn(reader, text)
            self.assertIn("key not authorized yet", text)
            self.assertIn("opened", text)
            self.assertIn("keeps that plaintext", text)
            self.accessible(browser)
            self.shot(browser, "portal-permissions.png", width=1000, height=800)
            self.shot(browser, "portal-permissions-phone.png", width=380, height=800, mobile=True)
            browser.command("Emulation.setDeviceMetricsOverride", width=380, height=800, deviceScaleFactor=1,
                            mobile=True)
            self.accessible(browser)
            browser.command("Emulation.clearDeviceMetricsOverride")

            # Revoke: a confirmation first, then the page says what happened.
            browser.evaluate("document.querySelector('button[aria-label=\"Revoke the access of %s\"]').click()" % reader)
            browser.wait_for_text("Revoke access?")
            self.accessible(browser)
            self.shot(browser, "portal-revoke-confirm.png", width=900, height=500)
            self.assertEqual(self.api("POST", "re_encrypt", open_file, reader_auth)[0], 200, "nothing revoked yet")
            browser.evaluate("document.querySelector('button[type=submit]').click()")
            browser.wait_for_text("is revoked")
            self.assertIn("Nobody else may decrypt this file.", browser.text())

            # The reader is refused with the revocation text, and the log shows it.
            status, refusal = self.api("POST", "re_encrypt", open_file, reader_auth)
            self.assertEqual(status, 403)
            self.assertEqual(refusal["error"]["text"], "Access to this file was revoked by its owner")
            browser.open(self.server.portal + "client/files/%s/permissions" % guid)
            browser.wait_for_text("Access log")
            log = browser.evaluate("Array.from(document.querySelectorAll('#log ~ .scroll tbody tr'))"
                                   ".map(function(r){return r.cells[1].textContent+' '+r.cells[2].textContent"
                                   "+' '+r.cells[3].textContent.split(' ')[0];})")
            # The two openings one after the other are counted in one line.
            self.assertEqual(log, [reader + " revoked 1", reader + " opened 2", reader + " key not authorized yet 1"])
            self.shot(browser, "portal-revoked.png", width=1000, height=800)

            # Nothing the browser posted holds a password; the value derived from it went instead.
            forms = self.posted_forms(browser)
            self.assertGreaterEqual(len(forms), 4, forms)
            for body in forms:
                for password in (owner_password, reader_password):
                    self.assertNotIn(password, urllib.parse.unquote_plus(body))
                self.assertNotIn("password=", body)
            for body in forms[:2]:  # sign-up and sign-in
                self.assertIn("password_value=" + urllib.parse.quote_plus(password_value(owner_password, owner)), body)
            self.assertNotIn(owner_password, self.server.log_text())
        finally:
            browser.close()

    def test_a_sign_in_form_of_another_site_signs_the_browser_in_to_nobody(self):
        # The attacker's own account and file: signed in as the attacker, the victim's browser
        # would show that file's page.
        attacker, password = "mallory@example.org", "mallory's secret"
        status, text = self.server.request("POST", self.server.portal + "client/signup", {
            "first_name": "Mallory", "last_name": "M", "email": attacker,
            "password": password_value(password, attacker)})
        self.assertEqual(status, 201, text)
        _, auth = self.log_in(attacker, password)
        guid = "TWFsbG9yeUZp"
        self.assertEqual(self.api("POST", "files", {
            "name": "bait.velm", "GUID": guid,
            "encrypted_file_key_hash": base64.b64encode(b"k" * 32).decode()}, auth)[0], 201)
        site = OtherSite({"/": """<!DOCTYPE html><html><body>
            <form id="f" method="post" action="%sclient/signin">
            <input name="email" value="%s"><input name="password_value" value="%s"><input name="guid" value="%s">
            </form><script>document.getElementById('f').submit();</script></body></html>""" % (
            self.server.portal, attacker, password_value(password, attacker), guid)})
        browser = Chromium(self.dir)
        try:
            # The victim has been on the portal before: the browser holds its pre-session.
            browser.open(self.server.portal + "client/signup")
            browser.wait_for_text("Create your Velmora account")
            browser.open(site.url)
            browser.wait_for_text("came from another site")
            browser.open(self.server.portal + "client/files/%s/permissions" % guid)
            browser.wait_for_text("Sign in as the owner of file")
            self.assertNotIn("Permissions of bait.velm", browser.text())
        finally:
            browser.close()
            site.close()


if __name__ == "__main__":
    KEYSERVER = os.path.abspath(sys.argv.pop(1))
    if "--screenshots" in sys.argv:
        i = sys.argv.index("--screenshots")
        SCREENSHOTS = os.path.abspath(sys.argv[i + 1])
        del sys.argv[i:i + 2]
        os.makedirs(SCREENSHOTS, exist_ok=True)
    unittest.main(verbosity=2)
