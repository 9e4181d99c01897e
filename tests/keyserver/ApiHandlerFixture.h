#pragma once

// The API handler's fixture: request bodies the tests send and the steps they share (a file
// shared with a recipient, notifications, grantees and the access log of a file).
#include "HandlerFixture.h"
#include "pre/PublicKey.h"
#include "pre/ReEncryptionKey.h"
#include "pre/RegistrationProof.h"
#include "tests/support/OffSubgroupKey.h"
#include "tests/support/PreVectors.h"

#include <tuple>

using KeyServerTest::keyHashOf;
using KeyServerTest::vectors;
namespace json = web::json;

inline const std::string guid = "AAECAwQFBgcI"; // Base64URL of 9 bytes

inline std::string fileBody(const std::string& g, const std::string& capsule)
{
    json::value v = json::value::object();
    v["name"] = json::value::string("report.pdf.AAECAwQFBgcI.velm");
    v["path"] = json::value::string("/home/a/Documents");
    v["GUID"] = json::value::string(g);
    v["encrypted_file_key_hash"] = json::value::string(keyHashOf(capsule));
    v["digest"] = json::value::string("invalid digest");
    return v.serialize();
}

// fileBody with "capsule" and "capsule_proof": the proof, made with the reference capsule's k,
// that account `registrant` made `capsule` for `proofGuid`.
inline std::string provedFileBody(const std::string& g, long long registrant,
                                  const std::string& capsule = vectors().capsule, const std::string& proofGuid = guid)
{
    const auto proof = RegistrationProof::prove(bls24::Big::fromHex(vectorHex("scenario/k")), vectors().capsule,
                                                proofGuid, registrant);
    json::value v = json::value::parse(fileBody(g, capsule));
    v["capsule"] = json::value::string(ServerCrypto::base64Encode(capsule));
    v["capsule_proof"] = json::value::string(ServerCrypto::base64Encode(proof.toBytes()));
    return v.serialize();
}

inline std::string grantBody(const std::string& emails, const std::string& notes = std::string())
{
    json::value v = json::value::object();
    v["invitee_emails"] = json::value::string(emails);
    if (!notes.empty()) {
        v["memo"] = json::value::object();
        v["memo"]["notes"] = json::value::string(notes);
    }
    return v.serialize();
}

inline std::string reEncryptBody(const std::string& g, const std::string& capsule)
{
    json::value v = json::value::object();
    v["GUID"] = json::value::string(g);
    v["header"] = json::value::string(ServerCrypto::base64Encode(capsule));
    return v.serialize();
}

inline std::string revokeBody(const std::string& emails)
{
    json::value v = json::value::object();
    v["emails"] = json::value::string(emails);
    return v.serialize();
}

// A grant or revocation body with the time the owner made it.
inline std::string decidedAt(std::string body, const std::string& time)
{
    json::value v = json::value::parse(body);
    v["decided_at"] = json::value::string(time);
    return v.serialize();
}

inline std::string proxyKeyBody(const std::string& key)
{
    json::value v = json::value::object();
    v["proxy_key"] = json::value::string(ServerCrypto::base64Encode(key));
    return v.serialize();
}

class ApiHandlerTest : public HandlerFixture {
protected:
    std::string notificationsPath(const Session& s, const std::string& query = "?is_done=False")
    {
        return "/users/" + std::to_string(s.userId) + "/notifications" + query;
    }
    // POST /users/authenticate with an e-mail address and a password digest.
    HttpResponse authenticate(const std::string& email, const std::string& digest)
    {
        json::value credentials = json::value::object();
        credentials["username"] = json::value::string(email);
        credentials["password"] = json::value::string(digest);
        return call("POST", "/users/authenticate", credentials.serialize());
    }
    // A grant or revocation of `emails` on the shared file, made by the owner at `when`.
    HttpResponse grantAt(const Session& owner, const std::string& emails, const std::string& when)
    {
        return call("POST", "/files/" + guid + "/permissions", decidedAt(grantBody(emails), when), owner.authorization);
    }
    HttpResponse revokeAt(const Session& owner, const std::string& emails, const std::string& when)
    {
        return call("POST", "/files/" + guid + "/revocations", decidedAt(revokeBody(emails), when),
                    owner.authorization);
    }
    json::value openNotifications(const Session& s)
    {
        const auto r = call("GET", notificationsPath(s), "", s.authorization);
        EXPECT_EQ(r.status, 200) << r.body;
        return parse(r).at("objects");
    }
    // Owner with a registered file shared with a recipient who has a key; returns the contact id.
    long long shareFile(const Session& owner, const Session& recipient)
    {
        EXPECT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), owner.authorization).status, 201);
        EXPECT_EQ(
            call("POST", "/files/" + guid + "/permissions", grantBody(recipient.email), owner.authorization).status,
            200);
        const auto list = openNotifications(owner);
        EXPECT_EQ(list.size(), 1u);
        return list.size() ? list.at(0).at("memo").at("contact_id").as_number().to_int64() : 0;
    }
    // shareFile and the recipient's re-encryption key uploaded.
    void shareFileWithKey(const Session& owner, const Session& recipient)
    {
        const long long cid = shareFile(owner, recipient);
        EXPECT_EQ(call("PATCH", "/users/" + std::to_string(owner.userId) + "/contacts/" + std::to_string(cid),
                       proxyKeyBody(vectors().reEncryptionKey), owner.authorization)
                      .status,
                  202);
    }
    HttpResponse reEncrypt(const Session& who, const std::string& g = guid)
    {
        return call("POST", "/re_encrypt", reEncryptBody(g, vectors().capsule), who.authorization);
    }
    json::value grantees(const Session& owner)
    {
        const auto r = call("GET", "/files/" + guid + "/permissions", "", owner.authorization);
        EXPECT_EQ(r.status, 200) << r.body;
        return parse(r).at("objects");
    }
    // The access log as "email outcome" lines, newest first.
    std::vector<std::string> accessLines(const Session& owner, const std::string& query = std::string())
    {
        const auto r = call("GET", "/files/" + guid + "/access_log" + query, "", owner.authorization);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> lines;
        const auto objects = parse(r).at("objects");
        for (std::size_t i = 0; i < objects.size(); ++i)
            lines.push_back(objects.at(i).at("email").as_string() + " " + objects.at(i).at("outcome").as_string());
        return lines;
    }
};
