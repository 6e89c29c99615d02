// OpenSSL's queued error texts as one line, for the messages of the
// dialer and the connection (internal to this library).
#pragma once

#include <string>

namespace tarvo {

// Drains this thread's OpenSSL error queue; "" when it is empty.
std::string OpenSslErrorText();

}  // namespace tarvo
