// gsm_alphabet: the national language tables of 3GPP TS 23.038 and the
// shared primitives (see gsm_alphabet.h).
#include "platform/gsm7/gsm_alphabet.h"

#include <algorithm>
#include <vector>

namespace {

// ---- National language locking shift tables (replace the default
// alphabet while the locking shift is in force). Spanish has none.
const char16_t kTurkishLocking[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x20AC, 0x00E9, 0x00F9, 0x0131, 0x00F2, 0x00C7, u'\n', 0x011E, 0x011F, u'\r', 0x00C5, 0x00E5,
    0x0394, u'_', 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8, 0x03A3, 0x0398, 0x039E, 0, 0x015E, 0x015F, 0x00DF, 0x00C9,
    u' ', u'!', u'"', u'#', 0x00A4, u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    0x0130, u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,
    0x00E7, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,
};
// Indexed by septet code, sixteen codes to a row, so '^' stands at 0x16. A 0 marks a code without
// a character, as at the escape code 0x1B. The characters '^', '|' and '~' are here as well as in
// kPortugueseSingle: under this locking shift they cost one septet instead of an escape and a
// code.
const char16_t kPortugueseLocking[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00EA, 0x00E9, 0x00FA, 0x00ED, 0x00F3, 0x00E7, u'\n', 0x00D4, 0x00F4, u'\r', 0x00C1, 0x00E1,
    0x0394, u'_', 0x00AA, 0x00C7, 0x00C0, 0x221E, u'^', u'\\', 0x20AC, 0x00D3, u'|', 0, 0x00C2, 0x00E2, 0x00CA, 0x00C9,
    u' ', u'!', u'"', u'#', 0x00BA, u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    0x00CD, u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0x00C3, 0x00D5, 0x00DA, 0x00DC, 0x00A7,
    u'~', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x00E3, 0x00F5, u'`', 0x00FC, 0x00E0,
};
// Has the small Latin letters but no capitals. A capital A is not found here and takes two
// septets, an escape and code 0x41 of kBengaliSingle.
const char16_t kBengaliLocking[128] = {
    0x0981, 0x0982, 0x0983, 0x0985, 0x0986, 0x0987, 0x0988, 0x0989, 0x098A, 0x098B, u'\n', 0x098C, 0, u'\r', 0, 0x098F,
    0x0990, 0, 0, 0x0993, 0x0994, 0x0995, 0x0996, 0x0997, 0x0998, 0x0999, 0x099A, 0, 0x099B, 0x099C, 0x099D, 0x099E,
    u' ', u'!', 0x099F, 0x09A0, 0x09A1, 0x09A2, 0x09A3, 0x09A4, u')', u'(', 0x09A5, 0x09A6, u',', 0x09A7, u'.', 0x09A8,
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', 0, 0x09AA, 0x09AB, u'?',
    0x09AC, 0x09AD, 0x09AE, 0x09AF, 0x09B0, 0, 0x09B2, 0, 0, 0, 0x09B6, 0x09B7, 0x09B8, 0x09B9, 0x09BC, 0x09BD,
    0x09BE, 0x09BF, 0x09C0, 0x09C1, 0x09C2, 0x09C3, 0x09C4, 0, 0, 0x09C7, 0x09C8, 0, 0, 0x09CB, 0x09CC, 0x09CD,
    0x09CE, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x09D7, 0x09DC, 0x09DD, 0x09F0, 0x09F1,
};
// Code 0x28 holds ')' and 0x29 holds '(', the reverse of ASCII, as in every table from
// kBengaliLocking to kUrduLocking. Filling this row from ASCII would swap the brackets of each
// message.
const char16_t kGujaratiLocking[128] = {
    0x0A81, 0x0A82, 0x0A83, 0x0A85, 0x0A86, 0x0A87, 0x0A88, 0x0A89, 0x0A8A, 0x0A8B, u'\n', 0x0A8C, 0x0A8D, u'\r', 0, 0x0A8F,
    0x0A90, 0x0A91, 0, 0x0A93, 0x0A94, 0x0A95, 0x0A96, 0x0A97, 0x0A98, 0x0A99, 0x0A9A, 0, 0x0A9B, 0x0A9C, 0x0A9D, 0x0A9E,
    u' ', u'!', 0x0A9F, 0x0AA0, 0x0AA1, 0x0AA2, 0x0AA3, 0x0AA4, u')', u'(', 0x0AA5, 0x0AA6, u',', 0x0AA7, u'.', 0x0AA8,
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', 0, 0x0AAA, 0x0AAB, u'?',
    0x0AAC, 0x0AAD, 0x0AAE, 0x0AAF, 0x0AB0, 0, 0x0AB2, 0x0AB3, 0, 0x0AB5, 0x0AB6, 0x0AB7, 0x0AB8, 0x0AB9, 0x0ABC, 0x0ABD,
    0x0ABE, 0x0ABF, 0x0AC0, 0x0AC1, 0x0AC2, 0x0AC3, 0x0AC4, 0x0AC5, 0, 0x0AC7, 0x0AC8, 0x0AC9, 0, 0x0ACB, 0x0ACC, 0x0ACD,
    0x0AD0, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x0AE0, 0x0AE1, 0x0AE2, 0x0AE3, 0x0AF1,
};
// The escape code 0x1B is the only hole in this table. Code 0x15 gives 0x0915, for example, which
// AppendUTF8Char writes as the octets E0 A4 95.
const char16_t kHindiLocking[128] = {
    0x0901, 0x0902, 0x0903, 0x0905, 0x0906, 0x0907, 0x0908, 0x0909, 0x090A, 0x090B, u'\n', 0x090C, 0x090D, u'\r', 0x090E, 0x090F,
    0x0910, 0x0911, 0x0912, 0x0913, 0x0914, 0x0915, 0x0916, 0x0917, 0x0918, 0x0919, 0x091A, 0, 0x091B, 0x091C, 0x091D, 0x091E,
    u' ', u'!', 0x091F, 0x0920, 0x0921, 0x0922, 0x0923, 0x0924, u')', u'(', 0x0925, 0x0926, u',', 0x0927, u'.', 0x0928,
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', 0x0929, 0x092A, 0x092B, u'?',
    0x092C, 0x092D, 0x092E, 0x092F, 0x0930, 0x0931, 0x0932, 0x0933, 0x0934, 0x0935, 0x0936, 0x0937, 0x0938, 0x0939, 0x093C, 0x093D,
    0x093E, 0x093F, 0x0940, 0x0941, 0x0942, 0x0943, 0x0944, 0x0945, 0x0946, 0x0947, 0x0948, 0x0949, 0x094A, 0x094B, 0x094C, 0x094D,
    0x0950, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x0972, 0x097B, 0x097C, 0x097E, 0x097F,
};
// Code 0 is a hole here, so a septet of 0 decodes to '-'. The character '@' has to come from
// kKannadaSingle, where its code is 0.
const char16_t kKannadaLocking[128] = {
    0, 0x0C82, 0x0C83, 0x0C85, 0x0C86, 0x0C87, 0x0C88, 0x0C89, 0x0C8A, 0x0C8B, u'\n', 0x0C8C, 0, u'\r', 0x0C8E, 0x0C8F,
    0x0C90, 0, 0x0C92, 0x0C93, 0x0C94, 0x0C95, 0x0C96, 0x0C97, 0x0C98, 0x0C99, 0x0C9A, 0, 0x0C9B, 0x0C9C, 0x0C9D, 0x0C9E,
    u' ', u'!', 0x0C9F, 0x0CA0, 0x0CA1, 0x0CA2, 0x0CA3, 0x0CA4, u')', u'(', 0x0CA5, 0x0CA6, u',', 0x0CA7, u'.', 0x0CA8,
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', 0, 0x0CAA, 0x0CAB, u'?',
    0x0CAC, 0x0CAD, 0x0CAE, 0x0CAF, 0x0CB0, 0x0CB1, 0x0CB2, 0x0CB3, 0, 0x0CB5, 0x0CB6, 0x0CB7, 0x0CB8, 0x0CB9, 0x0CBC, 0x0CBD,
    0x0CBE, 0x0CBF, 0x0CC0, 0x0CC1, 0x0CC2, 0x0CC3, 0x0CC4, 0, 0x0CC6, 0x0CC7, 0x0CC8, 0, 0x0CCA, 0x0CCB, 0x0CCC, 0x0CCD,
    0x0CD5, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x0CD6, 0x0CE0, 0x0CE1, 0x0CE2, 0x0CE3,
};
// The holes must stay, because the position is the code: without the 0 at 0x4E, 0x0D3D would move
// from 0x4F to 0x4E and every later character would be wrong.
const char16_t kMalayalamLocking[128] = {
    0, 0x0D02, 0x0D03, 0x0D05, 0x0D06, 0x0D07, 0x0D08, 0x0D09, 0x0D0A, 0x0D0B, u'\n', 0x0D0C, 0, u'\r', 0x0D0E, 0x0D0F,
    0x0D10, 0, 0x0D12, 0x0D13, 0x0D14, 0x0D15, 0x0D16, 0x0D17, 0x0D18, 0x0D19, 0x0D1A, 0, 0x0D1B, 0x0D1C, 0x0D1D, 0x0D1E,
    u' ', u'!', 0x0D1F, 0x0D20, 0x0D21, 0x0D22, 0x0D23, 0x0D24, u')', u'(', 0x0D25, 0x0D26, u',', 0x0D27, u'.', 0x0D28,
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', 0, 0x0D2A, 0x0D2B, u'?',
    0x0D2C, 0x0D2D, 0x0D2E, 0x0D2F, 0x0D30, 0x0D31, 0x0D32, 0x0D33, 0x0D34, 0x0D35, 0x0D36, 0x0D37, 0x0D38, 0x0D39, 0, 0x0D3D,
    0x0D3E, 0x0D3F, 0x0D40, 0x0D41, 0x0D42, 0x0D43, 0x0D44, 0, 0x0D46, 0x0D47, 0x0D48, 0, 0x0D4A, 0x0D4B, 0x0D4C, 0x0D4D,
    0x0D57, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x0D60, 0x0D61, 0x0D62, 0x0D63, 0x0D79,
};
// Code 0x15 is 0x0B15 here, 0x0915 in kHindiLocking and 0x0A15 in kPunjabiLocking. A wrong
// language number therefore tends to give letters of another script and not '-', which makes such
// a mix-up easy to overlook.
const char16_t kOriyaLocking[128] = {
    0x0B01, 0x0B02, 0x0B03, 0x0B05, 0x0B06, 0x0B07, 0x0B08, 0x0B09, 0x0B0A, 0x0B0B, u'\n', 0x0B0C, 0, u'\r', 0, 0x0B0F,
    0x0B10, 0, 0, 0x0B13, 0x0B14, 0x0B15, 0x0B16, 0x0B17, 0x0B18, 0x0B19, 0x0B1A, 0, 0x0B1B, 0x0B1C, 0x0B1D, 0x0B1E,
    u' ', u'!', 0x0B1F, 0x0B20, 0x0B21, 0x0B22, 0x0B23, 0x0B24, u')', u'(', 0x0B25, 0x0B26, u',', 0x0B27, u'.', 0x0B28,
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', 0, 0x0B2A, 0x0B2B, u'?',
    0x0B2C, 0x0B2D, 0x0B2E, 0x0B2F, 0x0B30, 0, 0x0B32, 0x0B33, 0, 0x0B35, 0x0B36, 0x0B37, 0x0B38, 0x0B39, 0x0B3C, 0x0B3D,
    0x0B3E, 0x0B3F, 0x0B40, 0x0B41, 0x0B42, 0x0B43, 0x0B44, 0, 0, 0x0B47, 0x0B48, 0, 0, 0x0B4B, 0x0B4C, 0x0B4D,
    0x0B56, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x0B57, 0x0B60, 0x0B61, 0x0B62, 0x0B63,
};
// Some letters are only in the single shift table: 0x0A5C is not found here, but kPunjabiSingle
// has it at 0x2B, so it costs an escape and a code.
const char16_t kPunjabiLocking[128] = {
    0x0A01, 0x0A02, 0x0A03, 0x0A05, 0x0A06, 0x0A07, 0x0A08, 0x0A09, 0x0A0A, 0, u'\n', 0, 0, u'\r', 0, 0x0A0F,
    0x0A10, 0, 0, 0x0A13, 0x0A14, 0x0A15, 0x0A16, 0x0A17, 0x0A18, 0x0A19, 0x0A1A, 0, 0x0A1B, 0x0A1C, 0x0A1D, 0x0A1E,
    u' ', u'!', 0x0A1F, 0x0A20, 0x0A21, 0x0A22, 0x0A23, 0x0A24, u')', u'(', 0x0A25, 0x0A26, u',', 0x0A27, u'.', 0x0A28,
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', 0, 0x0A2A, 0x0A2B, u'?',
    0x0A2C, 0x0A2D, 0x0A2E, 0x0A2F, 0x0A30, 0, 0x0A32, 0x0A33, 0, 0x0A35, 0x0A36, 0, 0x0A38, 0x0A39, 0x0A3C, 0,
    0x0A3E, 0x0A3F, 0x0A40, 0x0A41, 0x0A42, 0, 0, 0, 0, 0x0A47, 0x0A48, 0, 0, 0x0A4B, 0x0A4C, 0x0A4D,
    0x0A51, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x0A70, 0x0A71, 0x0A72, 0x0A73, 0x0A74,
};
// Has wide gaps, such as 0x16 to 0x18; a text with those three codes in a row decodes to "---".
const char16_t kTamilLocking[128] = {
    0, 0x0B82, 0x0B83, 0x0B85, 0x0B86, 0x0B87, 0x0B88, 0x0B89, 0x0B8A, 0, u'\n', 0, 0, u'\r', 0x0B8E, 0x0B8F,
    0x0B90, 0, 0x0B92, 0x0B93, 0x0B94, 0x0B95, 0, 0, 0, 0x0B99, 0x0B9A, 0, 0, 0x0B9C, 0, 0x0B9E,
    u' ', u'!', 0x0B9F, 0, 0, 0, 0x0BA3, 0x0BA4, u')', u'(', 0, 0, u',', 0, u'.', 0x0BA8,
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', 0x0BA9, 0x0BAA, 0, u'?',
    0, 0, 0x0BAE, 0x0BAF, 0x0BB0, 0x0BB1, 0x0BB2, 0x0BB3, 0x0BB4, 0x0BB5, 0x0BB6, 0x0BB7, 0x0BB8, 0x0BB9, 0, 0,
    0x0BBE, 0x0BBF, 0x0BC0, 0x0BC1, 0x0BC2, 0, 0, 0, 0x0BC6, 0x0BC7, 0x0BC8, 0, 0x0BCA, 0x0BCB, 0x0BCC, 0x0BCD,
    0x0BD0, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x0BD7, 0x0BF0, 0x0BF1, 0x0BF2, 0x0BF9,
};
// The small Latin letters keep their ASCII codes 0x61 to 0x7A, as in the other locking tables
// here, which splits neighbours in Unicode: 0x0C55 stands at 0x60 and 0x0C56 at 0x7B.
const char16_t kTeluguLocking[128] = {
    0x0C01, 0x0C02, 0x0C03, 0x0C05, 0x0C06, 0x0C07, 0x0C08, 0x0C09, 0x0C0A, 0x0C0B, u'\n', 0x0C0C, 0, u'\r', 0x0C0E, 0x0C0F,
    0x0C10, 0, 0x0C12, 0x0C13, 0x0C14, 0x0C15, 0x0C16, 0x0C17, 0x0C18, 0x0C19, 0x0C1A, 0, 0x0C1B, 0x0C1C, 0x0C1D, 0x0C1E,
    u' ', u'!', 0x0C1F, 0x0C20, 0x0C21, 0x0C22, 0x0C23, 0x0C24, u')', u'(', 0x0C25, 0x0C26, u',', 0x0C27, u'.', 0x0C28,
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', 0, 0x0C2A, 0x0C2B, u'?',
    0x0C2C, 0x0C2D, 0x0C2E, 0x0C2F, 0x0C30, 0x0C31, 0x0C32, 0x0C33, 0, 0x0C35, 0x0C36, 0x0C37, 0x0C38, 0x0C39, 0, 0x0C3D,
    0x0C3E, 0x0C3F, 0x0C40, 0x0C41, 0x0C42, 0x0C43, 0x0C44, 0, 0x0C46, 0x0C47, 0x0C48, 0, 0x0C4A, 0x0C4B, 0x0C4C, 0x0C4D,
    0x0C55, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x0C56, 0x0C60, 0x0C61, 0x0C62, 0x0C63,
};
// The code points follow no rising order: codes 0 to 2 give 0x0627, 0x0622 and 0x0628. Neither an
// offset nor a binary search could replace the scan in GsmFindCode. The only hole is 0x1B.
const char16_t kUrduLocking[128] = {
    0x0627, 0x0622, 0x0628, 0x067B, 0x0680, 0x067E, 0x06A6, 0x062A, 0x06C2, 0x067F, u'\n', 0x0679, 0x067D, u'\r', 0x067A, 0x067C,
    0x062B, 0x062C, 0x0681, 0x0684, 0x0683, 0x0685, 0x0686, 0x0687, 0x062D, 0x062E, 0x062F, 0, 0x068C, 0x0688, 0x0689, 0x068A,
    u' ', u'!', 0x068F, 0x068D, 0x0630, 0x0631, 0x0691, 0x0693, u')', u'(', 0x0699, 0x0632, u',', 0x0696, u'.', 0x0698,
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', 0x069A, 0x0633, 0x0634, u'?',
    0x0635, 0x0636, 0x0637, 0x0638, 0x0639, 0x0641, 0x0642, 0x06A9, 0x06AA, 0x06AB, 0x06AF, 0x06B3, 0x06B1, 0x0644, 0x0645, 0x0646,
    0x06BA, 0x06BB, 0x06BC, 0x0648, 0x06C4, 0x06D5, 0x06C1, 0x06BE, 0x0621, 0x06CC, 0x06D0, 0x06D2, 0x064D, 0x0650, 0x064F, 0x0657,
    0x0654, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x0655, 0x0651, 0x0653, 0x0656, 0x0670,
};

// ---- National language single shift tables (replace the default
// extension table for the codes after an escape).
const char16_t kTurkishSingle[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x000C, 0, 0, 0, 0, 0,
    0, 0, 0, 0, u'^', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, u'{', u'}', 0, 0, 0, 0, 0, u'\\',
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u'[', u'~', u']', 0,
    u'|', 0, 0, 0, 0, 0, 0, 0x011E, 0, 0x0130, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0x015E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0x00E7, 0, 0x20AC, 0, 0x011F, 0, 0x0131, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0x015F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// An accented vowel stands at the ASCII code of the plain one: 0x61, 'a', gives 0x00E1 and 0x4F,
// 'O', gives 0x00D3. The form feed at 0x0A is in the table but never comes through: GsmFindCode
// refuses it and GsmSeptetsToUTF8 shows '-' for it.
const char16_t kSpanishSingle[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00E7, 0x000C, 0, 0, 0, 0, 0,
    0, 0, 0, 0, u'^', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, u'{', u'}', 0, 0, 0, 0, 0, u'\\',
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u'[', u'~', u']', 0,
    u'|', 0x00C1, 0, 0, 0, 0, 0, 0, 0, 0x00CD, 0, 0, 0, 0, 0, 0x00D3,
    0, 0, 0, 0, 0, 0x00DA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0x00E1, 0, 0, 0, 0x20AC, 0, 0, 0, 0x00ED, 0, 0, 0, 0, 0, 0x00F3,
    0, 0, 0, 0, 0, 0x00FA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// An escape and 0x41 give 0x00C0 here but 0x00C1 in kSpanishSingle, so the language must be known
// before decoding. Letters such as 0x00E7 are also in kPortugueseLocking, but a text with the
// single shift alone can still reach them here.
const char16_t kPortugueseSingle[128] = {
    0, 0, 0, 0, 0, 0x00EA, 0, 0, 0, 0x00E7, 0x000C, 0x00D4, 0x00F4, 0, 0x00C1, 0x00E1,
    0, 0, 0x03A6, 0x0393, u'^', 0x03A9, 0x03A0, 0x03A8, 0x03A3, 0x0398, 0, 0, 0, 0, 0, 0x00CA,
    0, 0, 0, 0, 0, 0, 0, 0, u'{', u'}', 0, 0, 0, 0, 0, u'\\',
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u'[', u'~', u']', 0,
    u'|', 0x00C0, 0, 0, 0, 0, 0, 0, 0, 0x00CD, 0, 0, 0, 0, 0, 0x00D3,
    0, 0, 0, 0, 0, 0x00DA, 0, 0, 0, 0, 0, 0x00C3, 0x00D5, 0, 0, 0,
    0, 0x00C2, 0, 0, 0, 0x20AC, 0, 0, 0, 0x00ED, 0, 0, 0, 0, 0, 0x00F3,
    0, 0, 0, 0, 0, 0x00FA, 0, 0, 0, 0, 0, 0x00E3, 0x00F5, 0, 0, 0x00E2,
};
// Two characters occur twice: '*' at 0x0B and 0x18, and 0x00A1 at 0x13 and 0x15. Decoding accepts
// either code; GsmFindCode gives the lower one. The Bengali digits are split around the hole at
// 0x1B: 0x09E7 is at 0x1A and 0x09E8 at 0x1C.
const char16_t kBengaliSingle[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00BF, u'"', 0x00A4, u'%', u'&', u'\'', 0x000C, u'*', u'+', 0, u'-', u'/',
    u'<', u'=', u'>', 0x00A1, u'^', 0x00A1, u'_', u'#', u'*', 0x09E6, 0x09E7, 0, 0x09E8, 0x09E9, 0x09EA, 0x09EB,
    0x09EC, 0x09ED, 0x09EE, 0x09EF, 0x09DF, 0x09E0, 0x09E1, 0x09E2, u'{', u'}', 0x09E3, 0x09F2, 0x09F3, 0x09F4, 0x09F5, u'\\',
    0x09F6, 0x09F7, 0x09F8, 0x09F9, 0x09FA, 0, 0, 0, 0, 0, 0, 0, u'[', u'~', u']', 0,
    u'|', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0x20AC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// The Gujarati digits run without a break from 0x1C to 0x25, so digit 4, 0x0AEA, is at 0x20. The
// digits '0' to '9' are in kGujaratiLocking and need no escape under that shift.
const char16_t kGujaratiSingle[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00BF, u'"', 0x00A4, u'%', u'&', u'\'', 0x000C, u'*', u'+', 0, u'-', u'/',
    u'<', u'=', u'>', 0x00A1, u'^', 0x00A1, u'_', u'#', u'*', 0x0964, 0x0965, 0, 0x0AE6, 0x0AE7, 0x0AE8, 0x0AE9,
    0x0AEA, 0x0AEB, 0x0AEC, 0x0AED, 0x0AEE, 0x0AEF, 0, 0, u'{', u'}', 0, 0, 0, 0, 0, u'\\',
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u'[', u'~', u']', 0,
    u'|', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0x20AC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// The fixed place of the backslash at 0x2F interrupts a run of letters: 0x095A is at 0x2E and
// 0x095B at 0x30.
const char16_t kHindiSingle[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00BF, u'"', 0x00A4, u'%', u'&', u'\'', 0x000C, u'*', u'+', 0, u'-', u'/',
    u'<', u'=', u'>', 0x00A1, u'^', 0x00A1, u'_', u'#', u'*', 0x0964, 0x0965, 0, 0x0966, 0x0967, 0x0968, 0x0969,
    0x096A, 0x096B, 0x096C, 0x096D, 0x096E, 0x096F, 0x0951, 0x0952, u'{', u'}', 0x0953, 0x0954, 0x0958, 0x0959, 0x095A, u'\\',
    0x095B, 0x095C, 0x095D, 0x095E, 0x095F, 0x0960, 0x0961, 0x0962, 0x0963, 0x0970, 0x0971, 0, u'[', u'~', u']', 0,
    u'|', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0x20AC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// Capitals stand at their ASCII codes, and an escape covers one code only. Under kKannadaLocking
// "AB" thus takes four septets: escape, 0x41, escape, 0x42.
const char16_t kKannadaSingle[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00BF, u'"', 0x00A4, u'%', u'&', u'\'', 0x000C, u'*', u'+', 0, u'-', u'/',
    u'<', u'=', u'>', 0x00A1, u'^', 0x00A1, u'_', u'#', u'*', 0x0964, 0x0965, 0, 0x0CE6, 0x0CE7, 0x0CE8, 0x0CE9,
    0x0CEA, 0x0CEB, 0x0CEC, 0x0CED, 0x0CEE, 0x0CEF, 0x0CDE, 0x0CF1, u'{', u'}', 0x0CF2, 0, 0, 0, 0, u'\\',
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u'[', u'~', u']', 0,
    u'|', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0x20AC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// The run from 0x0D7A to 0x0D7F starts at 0x2E and goes on at 0x30, around the backslash at 0x2F.
const char16_t kMalayalamSingle[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00BF, u'"', 0x00A4, u'%', u'&', u'\'', 0x000C, u'*', u'+', 0, u'-', u'/',
    u'<', u'=', u'>', 0x00A1, u'^', 0x00A1, u'_', u'#', u'*', 0x0964, 0x0965, 0, 0x0D66, 0x0D67, 0x0D68, 0x0D69,
    0x0D6A, 0x0D6B, 0x0D6C, 0x0D6D, 0x0D6E, 0x0D6F, 0x0D70, 0x0D71, u'{', u'}', 0x0D72, 0x0D73, 0x0D74, 0x0D75, 0x0D7A, u'\\',
    0x0D7B, 0x0D7C, 0x0D7D, 0x0D7E, 0x0D7F, 0, 0, 0, 0, 0, 0, 0, u'[', u'~', u']', 0,
    u'|', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0x20AC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// The braces keep the codes 0x28 and 0x29 that they have in the other single shift tables here, so
// 0x0B5D is at 0x27 and 0x0B5F, the next letter, only at 0x2A.
const char16_t kOriyaSingle[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00BF, u'"', 0x00A4, u'%', u'&', u'\'', 0x000C, u'*', u'+', 0, u'-', u'/',
    u'<', u'=', u'>', 0x00A1, u'^', 0x00A1, u'_', u'#', u'*', 0x0964, 0x0965, 0, 0x0B66, 0x0B67, 0x0B68, 0x0B69,
    0x0B6A, 0x0B6B, 0x0B6C, 0x0B6D, 0x0B6E, 0x0B6F, 0x0B5C, 0x0B5D, u'{', u'}', 0x0B5F, 0x0B70, 0x0B71, 0, 0, u'\\',
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u'[', u'~', u']', 0,
    u'|', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0x20AC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// There are no small Latin letters here. An escape followed by 0x61 gives '-' and not 'a', because
// the decoder does not fall back to the locking table.
const char16_t kPunjabiSingle[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00BF, u'"', 0x00A4, u'%', u'&', u'\'', 0x000C, u'*', u'+', 0, u'-', u'/',
    u'<', u'=', u'>', 0x00A1, u'^', 0x00A1, u'_', u'#', u'*', 0x0964, 0x0965, 0, 0x0A66, 0x0A67, 0x0A68, 0x0A69,
    0x0A6A, 0x0A6B, 0x0A6C, 0x0A6D, 0x0A6E, 0x0A6F, 0x0A59, 0x0A5A, u'{', u'}', 0x0A5B, 0x0A5C, 0x0A5E, 0x0A75, 0, u'\\',
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u'[', u'~', u']', 0,
    u'|', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0x20AC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// The sequence goes from 0x0BF8 at 0x2D to 0x0BFA at 0x2E without 0x0BF9, which is in
// kTamilLocking at 0x7F.
const char16_t kTamilSingle[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00BF, u'"', 0x00A4, u'%', u'&', u'\'', 0x000C, u'*', u'+', 0, u'-', u'/',
    u'<', u'=', u'>', 0x00A1, u'^', 0x00A1, u'_', u'#', u'*', 0x0964, 0x0965, 0, 0x0BE6, 0x0BE7, 0x0BE8, 0x0BE9,
    0x0BEA, 0x0BEB, 0x0BEC, 0x0BED, 0x0BEE, 0x0BEF, 0x0BF3, 0x0BF4, u'{', u'}', 0x0BF5, 0x0BF6, 0x0BF7, 0x0BF8, 0x0BFA, u'\\',
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u'[', u'~', u']', 0,
    u'|', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0x20AC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// Codes 0x19 and 0x1A are empty, while kTamilSingle has 0x0964 and 0x0965 there. The same escape
// pair is thus '-' in Telugu and a punctuation mark in Tamil.
const char16_t kTeluguSingle[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00BF, u'"', 0x00A4, u'%', u'&', u'\'', 0x000C, u'*', u'+', 0, u'-', u'/',
    u'<', u'=', u'>', 0x00A1, u'^', 0x00A1, u'_', u'#', u'*', 0, 0, 0, 0x0C66, 0x0C67, 0x0C68, 0x0C69,
    0x0C6A, 0x0C6B, 0x0C6C, 0x0C6D, 0x0C6E, 0x0C6F, 0x0C58, 0x0C59, u'{', u'}', 0x0C78, 0x0C79, 0x0C7A, 0x0C7B, 0x0C7C, u'\\',
    0x0C7D, 0x0C7E, 0x0C7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, u'[', u'~', u']', 0,
    u'|', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0x20AC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// Unlike the other single shift tables in this group it fills the whole row from 0x30 to 0x3F, so
// 0x3F gives 0x06D4. The euro sign is at 0x65 as in the others.
const char16_t kUrduSingle[128] = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00BF, u'"', 0x00A4, u'%', u'&', u'\'', 0x000C, u'*', u'+', 0, u'-', u'/',
    u'<', u'=', u'>', 0x00A1, u'^', 0x00A1, u'_', u'#', u'*', 0x0600, 0x0601, 0, 0x06F0, 0x06F1, 0x06F2, 0x06F3,
    0x06F4, 0x06F5, 0x06F6, 0x06F7, 0x06F8, 0x06F9, 0x060C, 0x060D, u'{', u'}', 0x060E, 0x060F, 0x0610, 0x0611, 0x0612, u'\\',
    0x0613, 0x0614, 0x061B, 0x061F, 0x0640, 0x0652, 0x0658, 0x066B, 0x066C, 0x0672, 0x0673, 0x06CD, u'[', u'~', u']', 0x06D4,
    u'|', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0x20AC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// One language of the list below. The locking table may be null, which means that the language has
// only a single shift.
struct GsmLanguage {
  const char* name;
  const char16_t* locking;
  const char16_t* single;
};

// The position is the language number that a message header carries, so entries must not be sorted
// or removed: octet 03 selects Portuguese and 0D Urdu. An entry inserted in the middle would make
// later numbers select the wrong tables.
const GsmLanguage kGsmLanguages[kGsmLanguageCount] = {
    {"default", kGsmDefaultAlphabet, kGsmDefaultExtension},
    {"Turkish", kTurkishLocking, kTurkishSingle},
    {"Spanish", nullptr, kSpanishSingle},
    {"Portuguese", kPortugueseLocking, kPortugueseSingle},
    {"Bengali", kBengaliLocking, kBengaliSingle},
    {"Gujarati", kGujaratiLocking, kGujaratiSingle},
    {"Hindi", kHindiLocking, kHindiSingle},
    {"Kannada", kKannadaLocking, kKannadaSingle},
    {"Malayalam", kMalayalamLocking, kMalayalamSingle},
    {"Oriya", kOriyaLocking, kOriyaSingle},
    {"Punjabi", kPunjabiLocking, kPunjabiSingle},
    {"Tamil", kTamilLocking, kTamilSingle},
    {"Telugu", kTeluguLocking, kTeluguSingle},
    {"Urdu", kUrduLocking, kUrduSingle},
};

// Refuses the value 0 of an empty table place and control characters such as the form feed, but
// lets the two line-end characters through.
bool IsShown(char16_t ch) { return ch >= 0x20 || ch == u'\n' || ch == u'\r'; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that IsHexDigit accepts. The bit 0x20 folds capitals to small letters: 'B'
// is 0x42, becomes 0x62, and gives 0x62 - 0x61 + 10 = 11.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

// Null for a number outside the list, and also for Spanish, number 2. Callers must test the result
// before they index it.
const char16_t* GsmLockingShiftTable(int language) {
  return language >= 0 && language < kGsmLanguageCount ? kGsmLanguages[language].locking : nullptr;
}

// Null only for a number outside the list, since every entry has a single shift table.
const char16_t* GsmSingleShiftTable(int language) {
  return language >= 0 && language < kGsmLanguageCount ? kGsmLanguages[language].single : nullptr;
}

// Gives an empty string and not null for an unknown number, so the result can be printed without a
// test.
const char* GsmLanguageName(int language) {
  return language >= 0 && language < kGsmLanguageCount ? kGsmLanguages[language].name : "";
}

// Reads the user data header as hex text and picks the tables it asks for. "03240103" means three
// octets follow: element 0x24, length 1, language 3, so single becomes kPortugueseSingle and
// locking stays at the default. Both outputs are set before the parsing starts, so a missing or
// damaged header still leaves usable tables.
void GsmTablesOfHeader(const char* udh, const char16_t** locking, const char16_t** single) {
  *locking = kGsmDefaultAlphabet;
  *single = kGsmDefaultExtension;
  std::vector<uint8_t> octets;
  // Stops at a null pointer, at the end of the text and at the first pair that is not hex. The
  // test of p[0] comes first, so nothing is read past the closing NUL; a single digit left over is
  // ignored.
  for (const char* p = udh; p && IsHexDigit(p[0]) && IsHexDigit(p[1]); p += 2)
    octets.push_back(static_cast<uint8_t>(HexValue(p[0]) << 4 | HexValue(p[1])));
  if (octets.empty()) return;
  // The first octet counts those after it, hence the + 1. A count larger than the octets present
  // is cut to what is there.
  const size_t end = std::min<size_t>(octets.size(), size_t{octets[0]} + 1);
  // An element needs at least its id and length octets. In "0800032A0201240103" the element at 1
  // has length 3, so the next one starts at 1 + 2 + 3 = 6 and is the single shift.
  for (size_t at = 1; at + 2 <= end;) {
    const uint8_t id = octets[at], length = octets[at + 1];
    // An element that claims more octets than remain ends the walk; the choices made by earlier
    // elements stay.
    if (at + 2 + length > end) break;
    // An unknown language, or Spanish, has no locking table and leaves the current choice alone.
    // If the element is repeated, the last one with a table wins.
    if (length == 1 && id == 0x25 && GsmLockingShiftTable(octets[at + 2])) *locking = GsmLockingShiftTable(octets[at + 2]);
    // The single shift is chosen independently of the locking shift, so a header can combine the
    // tables of two languages.
    if (length == 1 && id == 0x24 && GsmSingleShiftTable(octets[at + 2])) *single = GsmSingleShiftTable(octets[at + 2]);
    at += 2 + length;
  }
}

// Returns the lowest code that holds the character, or -1. Code 0 is a valid result ('@' in
// kKannadaSingle), so callers must compare with 0 and not test for truth. A null table gives -1,
// so the result of GsmLockingShiftTable can be passed on directly.
int GsmFindCode(const char16_t* table, uint32_t ch) {
  // The character 0 has to be refused here, or it would match the first empty place of the table.
  // Characters above 0xFFFF cannot occur in a table of 16-bit values.
  if (!table || ch == 0 || ch > 0xFFFF || !IsShown(static_cast<char16_t>(ch))) return -1;
  for (int code = 0; code < 128; ++code)
    if (table[code] == ch) return code;
  return -1;
}

// Reads one character and moves p past it by at least one byte, so a loop over a text makes
// progress even on broken input. At the closing NUL it would return '-' and step beyond it, so the
// caller must test for the end first.
uint32_t DecodeUTF8Char(const char*& p) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const unsigned lead = s[0];
  // The tests go from the longest form down, because a longer lead byte passes the shorter tests
  // too: 0xF0 also matches the mask for 0xE0. A stray continuation byte such as 0x80 counts as
  // length 1 and is returned as its own value.
  const int length = (lead & 0xFC) == 0xFC   ? 6
                     : (lead & 0xF8) == 0xF8 ? 5
                     : (lead & 0xF0) == 0xF0 ? 4
                     : (lead & 0xE0) == 0xE0 ? 3
                     : (lead & 0xC0) == 0xC0 ? 2
                                             : 1;
  if (length == 1) {
    ++p;
    return lead ? lead : '-';
  }
  // Leaves the payload bits of the lead byte: for length 3 the mask is 0x0F, so 0xE2 gives 2. With
  // 82 and AC after it the value grows to 0x82 and then to 0x20AC.
  uint32_t value = lead & (0x7Fu >> length);
  for (int k = 1; k < length; ++k) {
    const unsigned next = s[k];
    if (next == 0) {  // cut short by the end of the text
      // Leaves p on the NUL, so the caller's test for the end still finds it.
      p += k;
      return '-';
    }
    if ((next & 0xC0) != 0x80) {  // a lone lead byte stands for itself
      // Only the lead byte is consumed, and the bytes after it are read again on their own. The
      // Latin-1 byte E9 before a space thus gives 0xE9, and then the space.
      ++p;
      return lead;
    }
    value = value << 6 | (next & 0x3F);
  }
  p += length;
  // Sequences of five or six bytes reach this test whole, so an oversized one becomes a single '-'
  // and not several. Surrogate halves are replaced as well, because they are no characters by
  // themselves.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return '-';
  return value;
}

// Writes one to four octets without a closing NUL and returns their number, so out needs room for
// four. The value is not checked: it must not exceed 0x10FFFF, a limit that the results of
// DecodeUTF8Char keep.
size_t EncodeUTF8Char(uint32_t ch, char* out) {
  if (ch < 0x80) {
    out[0] = static_cast<char>(ch);
    return 1;
  }
  if (ch < 0x800) {
    // The lead octet takes the bits above the low six: 0xE9 gives C3 A9.
    out[0] = static_cast<char>(0xC0 | ch >> 6);
    out[1] = static_cast<char>(0x80 | (ch & 0x3F));
    return 2;
  }
  if (ch < 0x10000) {
    // The euro sign 0x20AC splits into 2, 2 and 0x2C and gives E2 82 AC.
    out[0] = static_cast<char>(0xE0 | ch >> 12);
    out[1] = static_cast<char>(0x80 | (ch >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (ch & 0x3F));
    return 3;
  }
  // Reached for characters beyond the 16-bit range: 0x1F600 gives F0 9F 98 80.
  out[0] = static_cast<char>(0xF0 | ch >> 18);
  out[1] = static_cast<char>(0x80 | (ch >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (ch >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (ch & 0x3F));
  return 4;
}

void AppendUTF8Char(std::string& out, uint32_t ch) {
  char bytes[4];
  // The octets are appended by count, since the buffer has no NUL; the character 0 would be
  // appended as one NUL octet.
  out.append(bytes, EncodeUTF8Char(ch, bytes));
}

// Unpacks 7-bit codes, packed from the lowest bit up, into one octet each. The octets begin after
// the header, whose length is needed only to find the first septet boundary. Octets E8 32 give the
// codes 0x68 and 0x65. The result is the number of codes written, at most maxSeptets, which out
// must have room for.
size_t GsmUnpackSeptets(const uint8_t* octets, size_t count, size_t headerOctets, uint8_t* out,
                        size_t maxSeptets) {
  // The header ends h octets in; the text starts at the next septet boundary.
  const size_t fill = (7 - headerOctets % 7) % 7;
  // A header of 6 octets has 48 bits and the next multiple of 7 is 49, so the fill is 1 bit. A
  // header of 7 octets ends on a boundary and needs none.
  const size_t bits = count * 8;
  // The comparison prevents the unsigned subtraction from wrapping when there are no octets. Seven
  // octets without a header give 56 / 7 = 8 septets.
  const size_t total = bits > fill ? (bits - fill) / 7 : 0;
  size_t n = 0;
  for (; n < total && n < maxSeptets; ++n) {
    const size_t at = fill + n * 7;
    unsigned value = octets[at / 8] >> (at % 8);
    // A septet that starts at bit 0 or 1 lies within one octet; from bit 2 on it takes its upper
    // bits from the next. That octet exists, because total counts only complete septets. The
    // second code of E8 32 starts at bit 7: 1 from E8, joined with 32 shifted left by one, gives
    // 0x65.
    if (at % 8 > 1) value |= static_cast<unsigned>(octets[at / 8 + 1]) << (8 - at % 8);
    out[n] = static_cast<uint8_t>(value & 0x7F);
  }
  // Seven codes fill 49 of the 56 bits in seven octets, and the 7 spare bits look like an eighth
  // code of 0. That is possible only when header and text together are a multiple of 7 octets. The
  // check for n == total keeps a result cut off by maxSeptets unchanged.
  if (n == total && n > 0 && (headerOctets + count) % 7 == 0 && out[n - 1] == 0) --n;
  return n;
}

// Appends to out without clearing it, so the parts of a long message can be joined in one string.
// Both tables are indexed without a null test; GsmTablesOfHeader gives a pair that fits.
void GsmSeptetsToUTF8(const uint8_t* codes, size_t count, const char16_t* locking, const char16_t* single,
                      std::string& out) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t code = codes[i];
    // A value above 0x7F is no septet and would index beyond the 128 entries, so it is left out
    // without a replacement.
    if (code & 0x80) continue;
    if (code == kGsmEscape) {
      // An escape consumes the code after it; as the last code of the text it produces nothing.
      if (++i >= count) break;
      const char16_t ch = codes[i] < 0x80 ? single[codes[i]] : 0;
      // Stricter than IsShown: a line end does not pass here either. An empty place gives one '-'
      // for the escape and its code together, while 0x65 gives the euro sign with each single
      // shift table above.
      AppendUTF8Char(out, ch >= 0x20 ? ch : u'-');
      continue;
    }
    const char16_t ch = locking[code];
    // Empty places show as '-', so an undefined code still leaves a visible mark in the text.
    AppendUTF8Char(out, IsShown(ch) ? ch : u'-');
  }
}
