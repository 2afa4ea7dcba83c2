// Serving the page's files, the same way in both shells: which file an
// address means, its content type, and the security headers that go with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"

namespace karvex::shell {

// FindPageFile gives the file that an address path names ("/" and "" mean
// "index.html"; a leading "/" is dropped; %XX escapes are decoded). The query
// must already be cut off. Without a page_files function the built-in page
// is read.
std::optional<std::string_view> FindPageFile(const PageFiles& page_files, std::string_view url_path);

// ContentType gives the media type for a file name by its extension.
std::string_view ContentType(std::string_view path);

// ContentSecurityPolicy allows only the program's own scripts, styles, fonts
// and images; extra_connect lists further connect-src sources (the browser
// shell's WebSocket address).
std::string ContentSecurityPolicy(std::string_view extra_connect = {});

}  // namespace karvex::shell
