// OpenSSL helpers shared by the dialer and the connection (internal to
// this library).
#pragma once

#include <string>

struct ssl_st;

namespace tarvo {

// Drains this thread's OpenSSL error queue; "" when it is empty.
std::string OpenSslErrorText();

// Puts `ssl` on the socket `fd` through a BIO that sends with
// MSG_NOSIGNAL, so writing to a peer that has gone fails with EPIPE
// instead of raising SIGPIPE (which ends the process). Replaces any BIO
// the object had. False when OpenSSL cannot make the BIO.
bool AttachSocketBio(ssl_st* ssl, int fd);

}  // namespace tarvo
