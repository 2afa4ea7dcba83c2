// The user's own certificate authorities (http.ca_file), added to what
// libcurl trusts for every TLS connection the program makes: HTTPS to the
// online services and SMTP alike.
#pragma once

#include <curl/curl.h>

namespace karvex::httpc {

// AddExtraCAs is a CURLOPT_SSL_CTX_FUNCTION. Its data
// (CURLOPT_SSL_CTX_DATA) is a std::vector<std::filesystem::path> of PEM
// bundles that outlives the transfer. libcurl calls it once the system's
// store is loaded, so the system's authorities stay trusted and
// verification stays on; a bundle that cannot be read fails the
// connection rather than trusting less than asked.
CURLcode AddExtraCAs(CURL* curl, void* sslCtx, void* files);

}  // namespace karvex::httpc
