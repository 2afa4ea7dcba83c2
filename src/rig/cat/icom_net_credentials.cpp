// The substitution table of the Icom network login's credential encoding.
// It is data of the radio's protocol, carried here as found in its source:
//
// Icom network (LAN) login: the substitution table of the credential encoding
// (user name and password bytes of the login and connection-information packets).
// Source: https://github.com/nonoo/kappanhang, file passcode.go, commit
// f0e62122fc99491e96157e54abf73385a540a6ca (the last change of that file; unchanged
// at the repository head 66f2369efcddd4c00caf4d2ddf0e54116582cfaf).
// Licence of the source: MIT, Copyright (c) 2020 Norbert Varga HA2NON, Akos Marton ES1AKOS.
// Only the table is taken, as data. Column 1: table index in decimal (the index
// after the index rule: byte value + position, reduced when above 126).
// Column 2: the encoded byte in decimal. The source defines indices 32 to 126;
// every other index of the 256-entry table reads as 0 there. Cross-checked: the same
// 95 values at the same indices in that repository's passcode.txt listing and in
// other public Icom LAN clients.

#include "rig/cat/icom_net_wire.h"

namespace karvex::cat::icn {

const std::array<std::uint8_t, 256> kCredentialTable = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    71, 93, 76, 66, 102, 32, 35, 70, 78, 87, 69, 61, 103, 118, 96, 65,
    98, 57, 89, 45, 104, 126, 124, 101, 125, 73, 41, 114, 115, 120, 33, 110,
    90, 94, 74, 62, 113, 44, 42, 84, 60, 58, 99, 79, 67, 117, 39, 121,
    91, 53, 112, 72, 107, 86, 111, 52, 50, 108, 48, 97, 109, 123, 47, 75,
    100, 56, 43, 46, 80, 64, 63, 85, 51, 55, 37, 119, 36, 38, 116, 106,
    40, 83, 77, 105, 34, 92, 68, 49, 54, 88, 59, 122, 81, 95, 82, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

}  // namespace karvex::cat::icn
