// An outbound route's VASP.INI as its sender thread reads it: the key
// table with its defaults and rules, the route kind and the peer taken
// from Server, bad files, the thread's snapshot and the MaxRecips
// write-back.
#include "mmsc/core/vasp_route_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tests/mmsc/route_fixture.h"

namespace {

using mmsc::RouteKind;

// A case may be invalid and still have a kind, as when only Server is bad. No kind at all means
// hasKind must be 0.
struct SettingsCase {
  const char* name;
  std::string lines;
  bool valid;
  std::optional<RouteKind> kind;
  uint32_t perRequest;
  const char* host;
  unsigned port;
  const char* path;
  bool tls;
};

// Without a port in Server, plain routes get 80, https 443 and MM4 25. The recipients per request
// come from the kind unless MaxRecips is positive. A refused Server leaves host, port and path
// empty but keeps the kind and its recipient count; an unknown Protocol leaves that count at 0.
TEST_F(RouteTest, RouteSettingsTable) {
  const SettingsCase cases[] = {
      {"https host port path", "Protocol=MM7\r\nServer=https://h:8443/mm7\r\n", true, RouteKind::MM7, 100, "h", 8443,
       "mm7", true},
      {"bare host and path", "Protocol=MM7\r\nServer=h/mms\r\n", true, RouteKind::MM7, 100, "h", 80, "mms", false},
      {"http prefix any case", "Protocol=MM7\r\nServer=HTTP://peer.example:81\r\n", true, RouteKind::MM7, 100,
       "peer.example", 81, "", false},
      {"https default port", "Protocol=EAIF\r\nServer=hTTps://h\r\n", true, RouteKind::EAIF, 10, "h", 443, "", true},
      {"AnnyWay beats PHPMultipartPost", "Protocol=mm7\r\nAnnyWay=Yes\r\nPHPMultipartPost=Yes\r\nServer=h\r\n", true,
       RouteKind::AnnyWay, 100, "h", 80, "", false},
      {"LogicaCMG one per request", "Protocol=MM7\r\nLogicaCMG=Yes\r\nPHPMultipartPost=Yes\r\nServer=h\r\n", true,
       RouteKind::LogicaCMG, 1, "h", 80, "", false},
      {"PHP post", "Protocol=MM7\r\nPHPMultipartPost=1\r\nServer=h\r\n", true, RouteKind::PHPPost, 100, "h", 80, "",
       false},
      {"EAIF ten", "Protocol=eaif\r\nServer=h\r\n", true, RouteKind::EAIF, 10, "h", 80, "", false},
      {"MM1 five", "Protocol=MM1\r\nServer=h/mms\r\n", true, RouteKind::MM1, 5, "h", 80, "mms", false},
      {"MM4 one, SMTP port", "Protocol=MM4\r\nServer=mx.example\r\n", true, RouteKind::MM4, 1, "mx.example", 25, "",
       false},
      {"MaxRecips given", "Protocol=EAIF\r\nServer=h\r\nMaxRecips=7\r\n", true, RouteKind::EAIF, 7, "h", 80, "", false},
      {"MaxRecips negative", "Protocol=MM1\r\nServer=h\r\nMaxRecips=-5\r\n", true, RouteKind::MM1, 5, "h", 80, "",
       false},
      {"SMS needs no Server", "Protocol=SMS\r\n", true, RouteKind::SMS, 100, "", 0, "", false},
      {"https without host", "Protocol=MM7\r\nServer=https://\r\n", false, RouteKind::MM7, 100, "", 0, "", false},
      {"port too large", "Protocol=MM7\r\nServer=h:99999\r\n", false, RouteKind::MM7, 100, "", 0, "", false},
      {"empty port", "Protocol=MM7\r\nServer=h:\r\n", false, RouteKind::MM7, 100, "", 0, "", false},
      {"no Server", "Protocol=MM4\r\n", false, RouteKind::MM4, 1, "", 0, "", false},
      {"unknown Protocol", "Protocol=HTTP\r\nServer=h\r\n", false, std::nullopt, 0, "", 0, "", false},
      {"no [VASP] at all", "", false, std::nullopt, 0, "", 0, "", false},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same route is rewritten for each case, so nothing from the case before may show through
    // in the fresh read.
    Route("r", c.lines);
    mmsc::VASPRouteSnapshot snap = mmsc::ReadVASPRouteSettings("r");
    const mmsc::VASPRouteSettings& s = snap.settings;
    EXPECT_EQ(s.valid != 0, c.valid);
    EXPECT_EQ(s.hasKind != 0, c.kind.has_value());
    // Without a kind the field's value has no meaning and is not compared.
    if (c.kind) {
      EXPECT_EQ(s.kind, *c.kind);
    }
    EXPECT_EQ(s.recipientsPerRequest, c.perRequest);
    EXPECT_STREQ(s.host, c.host);
    EXPECT_EQ(s.port, c.port);
    EXPECT_STREQ(s.path, c.path);
    EXPECT_EQ(s.tls != 0, c.tls);
  }
}

TEST_F(RouteTest, DefaultsRulesAndBadValues) {
  // A zero timeout means the default, not "no timeout", and a ThreadCount that is no number falls
  // back to 1.
  Route("r", "Protocol=MM7\r\nServer=h\r\nKeepAliveTimeout=0\r\nHttpTimeout=0\r\nThreadCount=abc\r\n");
  mmsc::VASPRouteSettings s = mmsc::ReadVASPRouteSettings("r").settings;
  EXPECT_EQ(s.KeepAliveTimeout, 90);
  EXPECT_EQ(s.HttpTimeout, 600);
  EXPECT_EQ(s.ThreadCount, 1);
  EXPECT_EQ(s.SupportCC, 1);
  EXPECT_EQ(s.UseKeepAlive, 1);
  EXPECT_EQ(s.VerifyServerCertificate, 1);
  EXPECT_STREQ(s.RetryStatusCodes, "2001,4000,4006,4007");
  EXPECT_STREQ(s.SuccessStatusCodes, "1000");
  EXPECT_EQ(s.firstHop, 0);

  Route("r", "Protocol=MM7\r\nServer=h\r\nThreadCount=0\r\nFirstHop=Yes\r\nVerifyServerCertificate=No\r\n"
             "Server=second\r\n");
  s = mmsc::ReadVASPRouteSettings("r").settings;
  // Zero threads would leave the route without a sender, so 0 becomes 1 as well.
  EXPECT_EQ(s.ThreadCount, 1);
  EXPECT_EQ(s.firstHop, 1);
  EXPECT_EQ(s.VerifyServerCertificate, 0);
  EXPECT_STREQ(s.host, "h");  // the first key wins

  // FirstHop belongs to plain 3GPP MM7.
  Route("r", "Protocol=MM7\r\nAnnyWay=Yes\r\nFirstHop=Yes\r\nServer=h\r\n");
  // The same FirstHop=Yes gave 1 above; AnnyWay changes the kind and with it the flag goes back to
  // 0.
  EXPECT_EQ(mmsc::ReadVASPRouteSettings("r").settings.firstHop, 0);

  // Overlong values are cut to their fields; binary text is only text.
  Route("r", "Protocol=MM7\r\nServer=" + std::string(10000, 'a') + "\r\nUserName=" + std::string(10000, 'u') +
                 "\r\nDomain=\x01\x02\xff\xfe\r\n");
  s = mmsc::ReadVASPRouteSettings("r").settings;
  // Building the string stops at the terminator, so this shows both the cut at 249 characters and
  // that a terminator follows them. The cut name still counts as a peer, so the route stays valid.
  EXPECT_EQ(std::string(s.Server), std::string(249, 'a'));
  EXPECT_EQ(std::string(s.UserName), std::string(99, 'u'));
  EXPECT_TRUE(s.valid);
  EXPECT_STREQ(s.Domain, "\x01\x02\xff\xfe");

  // The length is given because the text holds NUL bytes; as a plain literal it would end before
  // its first character. Twelve bytes reach up to and including the equals sign.
  WriteText(RouteFile("bin"), std::string("\0\x01[VASP\xff\r\n\0=\0\r\n", 12));
  s = mmsc::ReadVASPRouteSettings("bin").settings;
  // The section header never closes, so no [VASP] section is found. The defaults are filled in all
  // the same.
  EXPECT_FALSE(s.valid);
  EXPECT_EQ(s.ThreadCount, 1);

  // A name that is no folder name reads no file.
  EXPECT_EQ(mmsc::VASPRouteFilePath("../r"), "");
  // The caller gets ordinary settings marked as not valid, so a bad name needs no error path of
  // its own.
  EXPECT_FALSE(mmsc::ReadVASPRouteSettings("../r").settings.valid);
}

TEST_F(RouteTest, SplitRouteServerRefusesWhatIsNoPeer) {
  // Refused are texts without a host, ports that are empty, zero, above 65535 or not all digits,
  // blanks and control characters in the host, and brackets that never close or are followed by
  // something other than a full port.
  const char* refused[] = {"", "https://", "http://", "h:", "h:99999", "h:0", "h:8x", ":80", "/mm7", "h st",
                           "h\x01", "[::1", "[::1]x", "[::1]:", "h:123456"};
  for (const char* text : refused) EXPECT_FALSE(mmsc::SplitRouteServer(text)) << text;
  // The brackets keep the address's own colons apart from the one before the port. They are not
  // part of the host, and the path loses its leading slash but keeps its query.
  auto v6 = mmsc::SplitRouteServer("https://[::1]:8443/a/b?c=d");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 8443);
  EXPECT_EQ(v6->path, "a/b?c=d");
  EXPECT_TRUE(v6->tls);
}

TEST_F(RouteTest, SnapshotFollowsTheFileAndKeepsItWhenGone) {
  mmsc::VASPRouteSnapshot snap;
  // Spelled unlike the folder made below, so finding that folder depends on ignoring case.
  snap.route = "Acme";
  EXPECT_TRUE(mmsc::RefreshVASPRouteSettings(snap));  // the first pass reads (no file: defaults)
  EXPECT_FALSE(snap.settings.valid);
  // Still no file and nothing new, so the second pass reports no change. A sender can call this
  // before each piece of work and act only on true.
  EXPECT_FALSE(mmsc::RefreshVASPRouteSettings(snap));

  Route("acme", "Protocol=EAIF\r\nServer=one\r\n[DomainMapping]\r\n*.no=example.no\r\nx=y\r\n");
  EXPECT_TRUE(mmsc::RefreshVASPRouteSettings(snap));  // the folder found ignoring case
  EXPECT_STREQ(snap.settings.host, "one");
  // The mapping keeps the order of the file, and the star stays as written: it is read here, not
  // applied.
  ASSERT_EQ(snap.domainMapping.size(), 2u);
  EXPECT_EQ(snap.domainMapping[0].first, "*.no");
  EXPECT_EQ(snap.domainMapping[0].second, "example.no");

  // Back-dated so the stamp is settled: no change, no read.
  auto settle = [&] {
    // Sets both the access and the modification time ten seconds back. The new stamp itself counts
    // as a change, so the refresh right after it reads once more and only the one after that is
    // quiet.
    struct timespec old[2] = {{WallClockSeconds() - 10, 0}, {WallClockSeconds() - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, RouteFile("acme").c_str(), old, 0), 0);
  };
  settle();
  EXPECT_TRUE(mmsc::RefreshVASPRouteSettings(snap));
  EXPECT_FALSE(mmsc::RefreshVASPRouteSettings(snap));

  Route("acme", "Protocol=EAIF\r\nServer=two\r\n");
  EXPECT_TRUE(mmsc::RefreshVASPRouteSettings(snap));
  EXPECT_STREQ(snap.settings.host, "two");
  // The new text has no [DomainMapping], and the old pairs are gone: a refresh replaces the
  // snapshot and does not merge into it.
  EXPECT_TRUE(snap.domainMapping.empty());

  std::remove(RouteFile("acme").c_str());
  // A file that vanishes is no change, and the thread goes on with the last settings it read. Only
  // a first pass without a file yields the defaults.
  EXPECT_FALSE(mmsc::RefreshVASPRouteSettings(snap));
  EXPECT_STREQ(snap.settings.host, "two");
}

TEST_F(RouteTest, MaxRecipsWriteBackKeepsTheRestOfTheFile) {
  Route("r", "; operator's note\r\nProtocol=MM7\r\nServer=h\r\nMaxRecips=50\r\n\r\n[Other]\r\nA=1\r\n");
  mmsc::VASPRouteSnapshot snap;
  snap.route = "r";
  mmsc::RefreshVASPRouteSettings(snap);
  EXPECT_EQ(snap.settings.recipientsPerRequest, 50u);
  // Changes the file and not the snapshot, which still says 50 until the refresh below reads the
  // new text.
  ASSERT_TRUE(mmsc::WriteVASPRouteMaxRecipsOne("r"));
  EXPECT_TRUE(mmsc::RefreshVASPRouteSettings(snap));
  EXPECT_EQ(snap.settings.recipientsPerRequest, 1u);
  // Compared byte for byte: the note, the key order, the blank line and the other section must
  // survive, with only the 50 turned into 1.
  EXPECT_EQ(ReadText(RouteFile("r")),
            "[VASP]\r\n; operator's note\r\nProtocol=MM7\r\nServer=h\r\nMaxRecips=1\r\n\r\n[Other]\r\nA=1\r\n");
  EXPECT_FALSE(mmsc::WriteVASPRouteMaxRecipsOne("a/b"));
}

TEST_F(RouteTest, RequestKeysAreReadAtEachUse) {
  using K = mmsc::VASPRequestKey;
  Route("r", "Protocol=MM7\r\n");
  // The key is absent, so its built-in default comes back. For MM7Version the caller brings the
  // default as third argument, and a value in the file wins over it.
  EXPECT_EQ(mmsc::ReadVASPRequestKey("r", K::NSSoapEnvelope), "env");
  EXPECT_EQ(mmsc::ReadVASPRequestKey("r", K::MM7Version, "5.5.0"), "5.5.0");
  Route("r", "Protocol=MM7\r\nNSSoapEnvelope=" + std::string(80, 's') + "\r\nMM7Version=6.8.0\r\n");
  // Cut to 49 characters, the same as in the struct read below, so both ways of reading agree on
  // long values.
  EXPECT_EQ(mmsc::ReadVASPRequestKey("r", K::NSSoapEnvelope), std::string(49, 's'));
  EXPECT_EQ(mmsc::ReadVASPRequestKey("r", K::MM7Version, "5.5.0"), "6.8.0");
  mmsc::VASPRequestSettings all = mmsc::ReadVASPRequestSettings("r");
  EXPECT_EQ(std::string(all.NSSoapEnvelope), std::string(49, 's'));
  EXPECT_STREQ(all.MM7Version, "6.8.0");
  EXPECT_STREQ(all.MMSOriginatorSystem, "");
  EXPECT_EQ(all.ReverseCharging, 0);
  // Ties the key table to the enum, whose last member is SendLimit. A key added to only one of
  // them fails here; one added after SendLimit needs this line changed too.
  EXPECT_EQ(mmsc::VASPRequestSettingsKeys().count, static_cast<size_t>(K::SendLimit) + 1);
}

}  // namespace
