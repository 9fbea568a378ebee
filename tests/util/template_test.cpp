// @@Name@@ placeholder substitution: plain, URL-encoded and HTML-escaped
// with field widths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/template.h"

using namespace core;

namespace {

using Replace = void (*)(char*, const char*, const char*, size_t);

// One table serves the three replace functions, as they share a signature; size is the whole
// buffer including the terminator.
struct Case {
  const char* what;
  Replace fn;
  const char* text;
  const char* placeholder;
  const char* value;
  size_t size;
  const char* expected;
};

TEST(Template, Substitution) {
  // In the cut case the full result has 12 characters, but a buffer of 12 holds 11 and the
  // terminator, so the final "f" is lost. A width after the colon pads on the right, or on the
  // left when negative, and counts characters of the value before escaping: width 3 keeps three
  // "<", which become 12 characters.
  const Case cases[] = {
      {"url encoded", ReplaceTextURLEncoded, "http://x/?from=@@Sender@@", "@@Sender@@", "+4477", 256,
       "http://x/?from=%2B4477"},
      {"plain", ReplaceText, "http://x/?from=@@Sender@@", "@@Sender@@", "+4477", 256, "http://x/?from=+4477"},
      {"case-insensitive", ReplaceText, "Hi @@text@@!", "@@Text@@", "Bob", 256, "Hi Bob!"},
      {"inserted text not searched", ReplaceText, "@@A@@ @@A@@", "@@A@@", "x@@A@@", 256, "x@@A@@ x@@A@@"},
      {"@@ marks only", ReplaceText, "@@@Text@@", "@@Text@@", "v", 256, "@v"},
      {"cut to size - 1", ReplaceText, "abc@@X@@def", "@@X@@", "123456", 12, "abc123456de"},
      {"html escaped", ReplaceTextHTMLEscaped, "<td>@@Name@@</td>", "@@Name@@", "a<b&c", 256,
       "<td>a&lt;b&amp;c</td>"},
      {"html quotes", ReplaceTextHTMLEscaped, "<a title='@@Name@@'>", "@@Name@@", "O'Brien \"x\"", 256,
       "<a title='O&#39;Brien &quot;x&quot;'>"},
      {"width", ReplaceTextHTMLEscaped, "[@@Name@@:8]", "@@Name@@", "Bob", 256, "[Bob     ]"},
      {"width right", ReplaceTextHTMLEscaped, "[@@Name@@:-8]", "@@Name@@", "Bob", 256, "[     Bob]"},
      {"width cuts", ReplaceTextHTMLEscaped, "[@@Name@@:2]", "@@Name@@", "Bob", 256, "[Bo]"},
      {"width counts escapes once", ReplaceTextHTMLEscaped, "[@@Name@@:3]", "@@Name@@", "<<<<", 256,
       "[&lt;&lt;&lt;]"},
      {"bare colon removed", ReplaceTextHTMLEscaped, "@@Name@@: x", "@@Name@@", "Bob", 256, "Bob x"},
      {"upper-case form", ReplaceTextHTMLEscaped, "@@NAME@@ @@name@@", "@@Name@@", "v", 256, "v v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer has exactly the stated size and starts zeroed, so the copied text is terminated
    // as long as it is shorter than size.
    std::vector<char> buf(c.size, '\0');
    std::string text = c.text;
    std::copy(text.begin(), text.end(), buf.begin());
    c.fn(buf.data(), c.placeholder, c.value, c.size);
    EXPECT_STREQ(buf.data(), c.expected);
  }
}

// Encoding works byte by byte with upper-case hex digits, so the two UTF-8 bytes of one letter
// become "%C3%A9". A blank becomes "%20" and a plus sign "%2B", because form decoding would read a
// bare plus as a blank.
TEST(Template, UrlEncodingKeepsOnlyTheSafeCharacters) {
  char buf[512] = "@@V@@";
  ReplaceTextURLEncoded(buf, "@@V@@", "aZ9$'()-./:=@[]^_`{|}~ \"!#%&*+,;<>?\\\x01\xC3\xA9", sizeof buf);
  EXPECT_STREQ(buf, "aZ9$'()-./:=@[]^_`{|}~%20%22%21%23%25%26%2A%2B%2C%3B%3C%3E%3F%5C%01%C3%A9");
}

}  // namespace
