#!/usr/bin/python3
"""The security fields of every answer of the real velmora-keyserver, and what they do in
headless Chromium: a page of another site (here another port on loopback) cannot frame the
portal, and the portal's pages work under their own content security policy (styles and
scripts from its own files, no inline ones: no violation is reported, the sign-up page still
derives the password value and creates the account).

usage: portal_security_headers_test.py PATH/TO/velmora-keyserver
"""

import json
import os
import shutil
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from velmora_browser import Chromium, KeyServerRun, OtherSite, wait_until  # noqa: E402

KEYSERVER = None

# Records the policy violations a page reports, from before its own scripts run.
VIOLATION_RECORDER = """window.__violations = [];
document.addEventListener('securitypolicyviolation', function(e) {
  window.__violations.push(e.violatedDirective + ' ' + (e.blockedURI || 'inline'));
});"""


def framing_site(framed_url):
    """Another site whose page frames the portal's page and, as a control, one of its own."""
    return OtherSite({
        "/": "<!DOCTYPE html><html><body><iframe id=\"portal\" src=\"%s\"></iframe>"
             "<iframe id=\"own\" src=\"/own.html\"></iframe></body></html>" % framed_url,
        "/own.html": "<!DOCTYPE html><html><body>own page</body></html>",
    })


class PortalSecurityHeaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="velmora-headers-")
        try:
            cls.server = KeyServerRun(KEYSERVER, cls.dir)
        except BaseException:
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def answer(self, method, url, body=None, content_type=None):
        """(status, header fields) of one request."""
        request = urllib.request.Request(url, data=body.encode() if body is not None else None, method=method,
                                         headers={"Content-Type": content_type} if content_type else {})
        try:
            with urllib.request.urlopen(request, context=self.server.tls, timeout=60) as r:
                return r.status, r.headers
        except urllib.error.HTTPError as e:
            return e.code, e.headers

    def test_every_api_and_portal_answer_carries_the_security_fields(self):
        api, portal = self.server.api, self.server.portal
        cases = [
            ("GET", api + "app/versions", None, None, 200),
            ("POST", api + "users/authenticate", '{"username": "nobody@example.org", "password": "x"}',
             "application/json", 401),
            ("POST", api + "files", "{}", "application/json", 401),
            ("GET", api + "nothing", None, None, 404),
            ("GET", portal, None, None, 200),
            ("GET", portal + "client/signup", None, None, 200),
            ("GET", portal + "client/files/AAECAwQFBgcI/permissions", None, None, 200),
            ("GET", portal + "static/portal.css", None, None, 200),
            ("GET", portal + "static/password.js", None, None, 200),
            ("POST", portal + "client/signin", "email=&password_value=", "application/x-www-form-urlencoded", 403),
            ("GET", portal + "nothing", None, None, 404),
            ("GET", portal + "healthz", None, None, 200),
        ]
        for method, url, body, content_type, expected in cases:
            with self.subTest(method=method, url=url):
                status, fields = self.answer(method, url, body, content_type)
                self.assertEqual(status, expected)
                policy = [p.strip() for p in (fields.get("Content-Security-Policy") or "").split(";")]
                self.assertIn("frame-ancestors 'none'", policy)
                self.assertIn("script-src 'self'", policy)
                self.assertIn("style-src 'self'", policy)
                self.assertIn("default-src 'none'", policy)
                self.assertEqual(fields.get("X-Frame-Options"), "DENY")
                self.assertEqual(fields.get("X-Content-Type-Options"), "nosniff")
                self.assertEqual(fields.get("Referrer-Policy"), "no-referrer")
                self.assertTrue((fields.get("Strict-Transport-Security") or "").startswith("max-age="))

    def test_another_site_cannot_frame_the_portal(self):
        framed = self.server.portal + "client/files/AAECAwQFBgcI/permissions"
        site = framing_site(framed)
        browser = Chromium(self.dir)
        try:
            browser.open(site.url)
            wait_until(lambda: browser.evaluate(
                "(function(){var d=document.getElementById('own').contentDocument;"
                "return d&&d.readyState==='complete'&&d.body.innerText==='own page';})()"), 60, "the site's own frame")

            # The portal's frame runs in a process of its own: ask it what it shows.
            def portal_frame():
                for target in browser.command("Target.getTargets")["targetInfos"]:
                    if target["type"] == "iframe" and target["url"].startswith(self.server.portal):
                        return target
                return None
            target = wait_until(portal_frame, 60, "the portal's frame")
            session = browser.command("Target.attachToTarget", targetId=target["targetId"], flatten=True)["sessionId"]

            def shown():
                reply = browser.command("Runtime.evaluate", session=session, returnByValue=True,
                                        expression="document.readyState === 'complete' ? "
                                                   "location.href + ' ' + document.body.innerText : ''")
                return reply.get("result", {}).get("value")
            text = wait_until(shown, 60, "the portal's frame to load")
            self.assertTrue(text.startswith("chrome-error:"), text)
            self.assertNotIn("Sign in", text)
        finally:
            browser.close()
            site.close()

    def test_the_pages_work_under_their_own_policy(self):
        browser = Chromium(self.dir)
        try:
            browser.command("Page.enable")
            browser.command("Page.addScriptToEvaluateOnNewDocument", source=VIOLATION_RECORDER)
            for path, text in (("", "Velmora portal"), ("product/", "How it works"),
                               ("client/signup", "Create your Velmora account"),
                               ("client/files/AAECAwQFBgcI/permissions", "Sign in as the owner of file")):
                with self.subTest(page=path):
                    browser.open(self.server.portal + path)
                    browser.wait_for_text(text)
                    # The style sheet applies: the heading has the portal's colour.
                    self.assertEqual(browser.evaluate("getComputedStyle(document.querySelector('h1')).color"),
                                     "rgb(31, 95, 168)")
                    self.assertEqual(browser.evaluate("window.__violations"), [])

            # The portal's script follows what the program opens; the sign-up page's script
            # derives the password value and the account is created.
            browser.open(self.server.portal + "#file|AAECAwQFBgcI|permissions")
            browser.wait_for_text("Sign in as the owner of file")
            browser.open(self.server.portal + "client/signup")
            browser.wait_for_text("Create your Velmora account")
            browser.evaluate("""(function(){
                document.getElementById('first_name').value='Cleo';document.getElementById('last_name').value='Policy';
                document.getElementById('email').value='cleo@example.org';
                document.getElementById('password').value='a long secret';
                document.querySelector('form').requestSubmit();})()""")
            browser.wait_for_text("Account created")
            self.assertEqual(browser.evaluate("window.__violations"), [])
        finally:
            browser.close()


if __name__ == "__main__":
    KEYSERVER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
