#pragma once
// Reading a response's header block as an HTTP library hands it over whole ("HTTP/1.1 200 OK",
// header lines, a blank line), and what it says about the body.

#include <cstdint>
#include <optional>
#include <string_view>

#include "sys/http_client.hpp"

namespace tavrin::sys {

struct HeaderBlock {
  int status = 0;  // 0 when there is no status line
  HttpHeaders headers;
};

// Takes one line of a header block, without its line end: a status line ("HTTP/1.1 200 OK")
// starts the next response afresh, a line that begins with a blank continues the header before
// it, "Name: value" adds a header; anything else is passed over. Names and values are trimmed.
void addHeaderLine(std::string_view line, int& status, HttpHeaders& headers);

// Reads the last response in the text (a block may follow a 100 Continue), folding continuation
// lines into the header before them. Lines end in CRLF or LF.
HeaderBlock parseHeaderBlock(std::string_view text);

// The length a body of this answer must have: the Content-Length of a response that carries a
// body (not to HEAD, not 1xx, 204 or 304), nullopt when it has none or it is not a plain number.
std::optional<int64_t> expectedBodyLength(std::string_view method, int status,
                                          const HttpHeaders& headers);

// The Content-Length header as a number, nullopt when absent or not a plain number.
std::optional<int64_t> declaredContentLength(const HttpHeaders& headers);

}  // namespace tavrin::sys
