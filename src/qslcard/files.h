// The folders and photos of card designs under the QSL folder ("qsl" in the
// data folder): one folder per template, "templates/<id>", holding the
// photos the design shows and its preview image.
//
// A photo reference in a document is either a stored name, a bare file name
// inside the template's folder, or, while the design is a draft, the
// absolute path of the photo the operator picked. Stored names come from the
// content ("img_" + digest prefix + extension), so one photo used twice is
// stored once.
//
// Thread rules: no state; the callers serialise work on one folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "qslcard/template.h"

namespace karvex::qslcard {

// TemplateDir is root/"templates"/<id>.
std::string TemplateDir(const std::string& root, std::int64_t id);

// The largest photo read: far above any camera's JPEG, far below what would
// strain memory when a page names some other big file.
inline constexpr std::uint64_t kMaxPhotoBytes = std::uint64_t{64} << 20;

// IsDraftPhoto: whether the reference is an absolute path.
bool IsDraftPhoto(std::string_view ref);

// StoredPhotoName gives the last path element of a stored reference, which
// is all that is ever joined to a template folder, so a reference cannot
// name a file outside it.
std::string_view StoredPhotoName(std::string_view ref);

// PhotoExistsIn gives a predicate for Validate: a draft photo is looked up
// where it is, a stored one inside `dir`; any failure answers false.
PhotoExists PhotoExistsIn(const std::string& dir);

// Gives the lower-case hexadecimal SHA-256 digest of a photo's bytes. Tests
// inject one that makes two photos' names clash.
using PhotoDigest = std::function<std::string(std::string_view bytes)>;
std::string SHA256Hex(std::string_view bytes);

// ImportPhotos copies the draft photos of a design into its folder (made
// with its parents) and rewrites their references to the stored names: the
// hero first, then every insert in order. A photo used twice is copied once.
// Errors: "create template dir: …", "import hero photo: …", "import insert
// photo: …"; references rewritten before a failure stay rewritten.
Status ImportPhotos(Template& t, const std::string& dir, const PhotoDigest& digest = SHA256Hex);

// copyPhoto stores one photo in `dir` and gives its name. A file of that
// name with the same content is taken as stored; one with other content
// (two photos whose digests begin alike) makes the name longer until it is
// free or holds this photo. The copy lands under a temporary name first, so
// a failed copy never stands under the final name. Errors: "open photo
// <path>: …", "hash photo <path>: …", "unsupported photo type "<ext>"
// (jpeg/png only)", "copy photo to <path>: …".
Result<std::string> copyPhoto(const std::string& src, const std::string& dir,
                              const PhotoDigest& digest = SHA256Hex);

// RemoveTemplateDir removes a template's folder and all in it; a missing
// folder is no failure. Error: "remove template dir <path>: …".
Status RemoveTemplateDir(const std::string& root, std::int64_t id);

}  // namespace karvex::qslcard
