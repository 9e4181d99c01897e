#pragma once

#include <cpprest/json.h>

#include <string>

// The key server's reply convention: "status" is "ok" on success; on failure "error"."text"
// carries the message meant for the user.

// True exactly when "status" is the string "ok" (case-sensitive, nothing more). Throws the
// JSON library's exception when the reply is not an object with a string "status".
bool replyStatusIsOk(const web::json::value& reply);

// "error"."text" as UTF-8; throws the JSON library's exception when it is missing.
std::string replyErrorText(const web::json::value& reply);

// The text shown for a failed reply: "error"."text" when present, otherwise `fallback`.
std::string replyErrorTextOr(const web::json::value& reply, const std::string& fallback);
