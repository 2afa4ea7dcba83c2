// Keeping the texts of a filled card on the card. A template holds
// positions and sizes chosen before its placeholders had values (a country
// label, a long callsign), so the render model fits each text to the room it
// has: inside the card, clear of the QSO box. A text that already fits is
// left exactly as it is.
//
// Widths are the advances of the built-in card fonts (no kerning, which
// only narrows a line); the system font the page falls back to is not known
// here, so its width is a share of the size per character, on the wide side.
//
// Thread rules: pure functions; any thread.
#pragma once

#include <string_view>

#include "qslcard/template.h"

namespace karvex::qslcard {

// A rectangle in card pixels, (x, y) its top-left corner.
struct InkBox {
  double x = 0, y = 0, w = 0, h = 0;
};

// The estimated width of a line of text in a font at a size.
double EstimatedTextWidth(std::string_view font, std::string_view text, double size);

// InkBoxOf gives the box a text or country element covers as the page draws
// it, outline included; false for other elements and for hidden or empty
// ones.
bool InkBoxOf(const Element& e, InkBox& out);

// FitTexts shrinks each text and country element that would leave the card
// or run under the QSO box, down to a floor of its size, and then shortens
// its text with an ellipsis; one that starts on the box is moved off it,
// one that hangs over the top, bottom or left edge is moved in. Elements
// whose origin lies off the card are left alone.
void FitTexts(Template& t);

}  // namespace karvex::qslcard
