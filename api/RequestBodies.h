#pragma once

#include <cpprest/json.h>

#include <string>
#include <vector>

// JSON bodies the client sends and the messages it builds from them. Texts are UTF-8.

// Number of PBKDF2 iterations of the password value sent to the server.
constexpr int passwordDigestIterations = 50000;

// {"username": login, "password": digest of the password salted with the login,
//  "device": "unknown device"} and, when this computer kept one, "device_token": the token
// the server gave it at an earlier sign-in (its own password budget on the server).
web::json::value loginBody(const std::string& login, const std::string& password,
                           const std::string& deviceToken = std::string());

// The "current_password" member that proves the password when keys or the password change:
// the same digest a log-in sends.
web::json::value currentPasswordValue(const std::string& login, const std::string& password);

// Sign-up body before the key material is added: names, e-mail and the password digest
// salted with the e-mail address.
web::json::value signUpBody(const std::string& firstName, const std::string& lastName, const std::string& email,
                            const std::string& password);

// File registration: "name", "path", "GUID", "encrypted_file_key_hash", "digest" and, for a
// file made here, "capsule" and "capsule_proof" (Base64 of the capsule's bytes and of its
// RegistrationProof): the proof that this account made the capsule, which lets the server
// give the file to its maker over anyone who registered it first without one.
web::json::value registrationBody(const std::string& name, const std::string& path, const std::string& guid,
                                  const std::string& keyHash, const std::string& capsule = std::string(),
                                  const std::string& capsuleProof = std::string());

// The addresses joined with "," and no blanks, in the order given.
std::string joinEmails(const std::vector<std::string>& emails);

// The current time as the owner's decision time of a grant or revocation, sent as
// "decided_at" ("YYYY-MM-DDTHH:MM:SS.mmmZ", UTC): a change that waited in a queue is applied
// by the key server only when no later one was made for the file and address meanwhile.
std::string decisionTime();

// Grant of access: "invitee_emails", "decided_at" and, for a non-empty message, "memo": {"notes": message};
// with `expiresUtc`, "expires" (the grant ends then).
web::json::value grantBody(const std::vector<std::string>& emails, const std::string& message,
                           const std::string& expiresUtc = std::string());

// Revocation of access to a file: "emails", the addresses joined as for a grant, and
// "decided_at".
web::json::value revocationBody(const std::vector<std::string>& emails);

// Shown once the server accepted a queued revocation whose body text is `revocationBodyText`;
// the addresses whose revocation was superseded are left out.
std::string revocationConfirmationMessage(const std::string& revocationBodyText,
                                          const std::vector<std::string>& superseded = {});

// Shown when the server refused a queued revocation for good.
std::string revocationFailureMessage(const std::string& revocationBodyText, const std::string& reason);

// Shown once the server accepted a queued grant whose body text is `grantBodyText`:
// You just authorized "a@x,b@y" to decrypt your file. ... The addresses the server refused
// are left out. Throws the JSON library's exception when the body is not a grant.
std::string grantConfirmationMessage(const std::string& grantBodyText, const std::vector<std::string>& refused = {});

// The "refused" list of a grant reply (empty when it has none).
std::vector<std::string> refusedAddresses(const web::json::value& grantReply);

// The "superseded" list of a grant or revocation reply: addresses for which a later change
// by the owner stands, so this one was not applied (empty when it has none).
std::vector<std::string> supersededAddresses(const web::json::value& reply);

// What each recipient of a grant waits for, from the reply's "recipients" (state "ready",
// "key pending" or "sign-up pending"): who can open the file now, who once the owner's Velmora
// has made their key, who after signing up. Empty when the reply has no such list.
std::string recipientStatesMessage(const web::json::value& grantReply);

// Shown when a queued grant (`grant`) or revocation was not applied to some addresses because
// the owner changed their access later; empty when `superseded` is.
std::string supersededMessage(bool grant, const std::vector<std::string>& superseded);

// Shown when the server granted a queued grant but refused some of its addresses:
// Access was not granted to: bob, carol@ (not valid e-mail addresses). Empty when nothing
// was refused.
std::string refusedAddressesMessage(const std::vector<std::string>& refused);

// Shown when the server refused a queued grant for good:
// Access to your file was not granted to a@x,b@y: <reason>
std::string grantFailureMessage(const std::string& grantBodyText, const std::string& reason);

// Shown once a re-encryption key was uploaded for the notification's recipient:
// First Last(e-mail) was added to your circle of trust and can now open the files you shared
// with them
std::string circleOfTrustMessage(const web::json::value& notification);
