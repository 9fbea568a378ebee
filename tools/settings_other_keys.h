// settings_other_keys: the keys the gateway reads where they are used
// rather than through a key table (the web server's, routing, retries,
// folders, accounting switches, the lists of other sections), as data for
// the settings reference. The test settings_reference_keys compares the
// keys the code reads with the reference, so a key read anywhere must be
// in a key table or here.
#pragma once

namespace settings_reference {

// Describes configuration keys as compile-time rows for a settings reference. An OtherKey row says
// where one key is read and what it does; the rows sit in one table per subject, and
// kOtherKeyGroups at the end joins each table to a title, a paragraph and a row count, so a reader
// of the data starts there and walks groups, then rows. Nothing here reads or checks a setting: a
// default or range is display text, and changing it leaves the programs as they were. The five
// fields are filled by position and share one type, so two swapped strings still compile, and a
// forgotten last one becomes a null pointer.
struct OtherKey {
  // Not unique, not even together with `from`: AutoBCC of `[MMSC]` has two rows in kMMSCKeys and
  // one in kMailServerKeys, one per use. Other words in angle brackets, such as "<account>" or
  // "<route>", stand for a name the operator picks, so a literal comparison with a configured key
  // cannot match those rows. In MSISDNHeaderLocalPrefix<n> the number is a country code rather
  // than a running count.
  const char* key;      // "<n>" stands for 1, 2, ... up to the first empty one
  // Holds the section, plus the file where that is MMSC.INI or a VASP.INI, with its own backticks.
  // It tells apart keys of the same name: WebPort of `[KORVEL]` and WebPort of `[MMSC]` are two
  // settings with different defaults.
  const char* from;     // where it is read
  // Free text for the reader, not an enumeration: it mixes kinds ("Yes/No"), units ("seconds") and
  // ranges ("number, 1-65535"). The unit matters where neighbours differ, as RetryDelay counts
  // seconds and RetryMaxAge minutes.
  const char* type;
  // An empty string rather than a null pointer marks "none". Values carry backticks and some
  // defaults are prose ("found on the PATH") or two values for two uses, so this cannot be parsed
  // as the value itself. Empty does not mean that nothing happens without the key: InitRetryDelay
  // has no default here, yet its meaning gives the 20 s rule that then applies.
  const char* def;      // default, empty for none
  // Holds no real line break; where a setting's value uses `\r\n`, the source doubles the
  // backslashes so that the reader sees the characters. None of the strings holds a vertical bar
  // either, which would split a cell if the row becomes a Markdown table line.
  const char* meaning;  // one line
};

// Ties a table to its heading. An array turns into a plain pointer when stored here and loses its
// length, which is why the count travels beside it. The group owns nothing: its pointers lead to
// constants that live as long as the program.
struct OtherKeyGroup {
  // Other text may refer to a section of the reference by its title or its place, so look for such
  // mentions in the rows before renaming or moving a group.
  const char* title;
  // Says when the keys of the group are read, as the general rule. Rows that differ say so in
  // their own meaning ("read at start", "read once per run"), so a change in when a key is read
  // may touch both places.
  const char* text;  // a paragraph before the table
  // Points at the first row of one of the tables above; there is no closing empty row, so a walk
  // has to stop by `count`.
  const OtherKey* keys;
  // Number of rows, computed from the array with sizeof so that it follows when rows are added or
  // removed. The division gives a size_t; narrowing it to unsigned inside braces is allowed
  // because it is a constant that fits.
  unsigned count;
};

// The main section of the gateway's settings, kept as one constant so that the rows spell it
// alike. It has to stand before the tables because their constant initialisers use it. Some rows
// of kOtherSectionKeys write the section name out inside longer strings, and those do not follow a
// change made here.
inline constexpr const char* kKorvel = "`[KORVEL]`";
// For keys looked up in the connection's own section first, with `[KORVEL]` giving the value when
// the section has none. The text of the connection group in kOtherKeyGroups quotes these words to
// explain them, so a new wording here has to be made there too.
inline constexpr const char* kConnection = "section, then `[KORVEL]`";
// The connection's own section with no fallback: a value put under `[KORVEL]` does not serve as
// the default for such a key. Choosing between this and kConnection is thus a statement about the
// lookup, not about style.
inline constexpr const char* kSection = "section";

// Most of these take effect at the next request, but the PHP program path and the two FastCGI
// switches are read once per run and ExtraHttpArgList at start. The two PHP limits add up: with
// the defaults, 10 workers and 10 CGI runs can be busy together, and a further request gets a 503.
// Zero differs from row to row: PHPMaxThreads 0 means no workers, PHPMaxRequests 0 means 50000,
// and PHPProcessIdleTimeout 0 means no idle limit. The size default 33554432 is 32 * 1024 * 1024.
inline constexpr OtherKey kWebKeys[] = {
    {"Modem<n>", kKorvel, "text", "", "the connections, in order (`SMPP - host:port`, `HTTP - host[:port]`, `UCP - `, `CIMD - `, `IPModem - `, `SDKLink - `, else a modem); the list ends at the first empty one"},
    {"WebPort", kKorvel, "number, 1-65535", "`8800`", "port of the send API and the web pages; a change moves the listener within seconds"},
    {"WebPortSSL", kKorvel, "number, 1-65535", "", "HTTPS port of the same server (needs `PRIVATE/SSLCERT.PEM` and `SSLKEY.PEM`)"},
    {"IPAddress", kKorvel, "address", "", "local address to listen on, when it is one of this host's (else all); the address the MMS service centre sends to (`127.0.0.1`)"},
    {"WebAuth", kKorvel, "Yes/No", "`No`", "every web request needs an account's login"},
    {"WebMenu", kKorvel, "Yes/No", "`Yes`", "serve the web pages for requests that are not sends"},
    {"MaxWebThreads", kKorvel, "number", "`128`", "most web connection threads at once; more connections wait"},
    {"WebRequestTimeout", kKorvel, "seconds, 1-3600", "`60`", "how long a request may take to arrive"},
    {"MaxHTTPRequestSize", kKorvel, "bytes", "`33554432`", "largest request taken (32 MiB)"},
    {"PHPEnable", kKorvel, "Yes/No", "`No`", "run the scripts of the PHP folder for `/PHP/` requests"},
    {"PHPAllowRemote", kKorvel, "Yes/No", "`No`", "serve `/PHP/` requests from addresses other than the local ones"},
    {"PHPCGIPath", kKorvel, "file", "found on the PATH", "the `php-cgi` program (read once per run)"},
    {"PHPFastCGIEnable", kKorvel, "Yes/No", "`Yes`", "run the scripts through long-lived FastCGI workers when `php-cgi` can (read once per run); else one CGI run per request"},
    {"PHPFastCGIDebug", kKorvel, "Yes/No", "`No`", "hex dumps of the FastCGI records in the debug log (read once per run)"},
    {"PHPMaxThreads", kKorvel, "number, 0-50", "`10`", "FastCGI workers at most; 0 runs every script as CGI after a 5 s wait"},
    {"PHPMaxCGIProcesses", kKorvel, "number, 0-50", "`10`", "CGI runs of `php-cgi` at a time (no FastCGI, or no free worker); a request past them is answered 503"},
    {"PHPMaxRequests", kKorvel, "number, 500-65000", "`50000`", "requests a worker serves before it is replaced (0 = 50000)"},
    {"PHPProcessIdleTimeout", kKorvel, "minutes", "`120`", "an unused worker is ended after this long; 0 = never"},
    {"ReceiptRequested", kKorvel, "Yes/No", "`No`", "ask for a delivery receipt when a request does not say"},
    {"ShiftTables", kKorvel, "numbers 1-255, comma list", "", "national language tables to try before a text becomes UCS-2"},
    {"ExtraHttpArgList", kKorvel, "names, comma list", "", "request parameters copied into each queue file (read at start)"},
    {"ConvertImages", "`[MMSC]` of MMSC.INI", "Yes/No", "`No`", "the gateway: an MMS notification sent through the send API states at most 30000 bytes (the images are made to fit); the MMS service centre's own default is Yes (\"MMSC settings\")"},
    {"LocalSystemPassword", kKorvel, "text", "made at first use", "password of the internal account `localsystem` (written by the gateway)"},
};

// ConfigurationUpdateTriggerRestart is text compared by sort order, so a new value has to sort
// after the old one; in plain text order "10" comes before "9", while numbers of equal width keep
// rising as expected. Rows marked "read at start" need such a restart before a change shows.
// ErrorQRetainDays is documented for the value 0 alone, which turns the copies off, unlike
// LogRetainDays in kAlertKeys, where 0 falls back to 90 days. The `[WAPPPG]` URL returns in
// kMMSCKeys because the MMS service centre uses it as well.
inline constexpr OtherKey kRunKeys[] = {
    {"ConfigurationUpdateTriggerRestart", kKorvel, "text", "", "a value that sorts after the one read at start makes the gateway exit, so that its service host starts it again"},
    {"SDKLinkEnabled", kKorvel, "Yes/No", "`No`", "start the SDKLink sender (read at start)"},
    {"EnableLocalRoutingThread", kKorvel, "Yes/No", "`No`", "start the local-routing sender (read at start)"},
    {"DisableEventLog", kKorvel, "Yes/No", "`No`", "keep connection failures and recoveries out of the event log"},
    {"ErrorQRetainDays", kKorvel, "number", "", "`0` turns off the `.ERR` copies of messages that failed for good"},
    {"DisableLongMessageSMSCCheck", kKorvel, "Yes/No", "`No`", "let the parts of a long message go over different connections"},
    {"TestZeroMR", kKorvel, "Yes/No", "`No`", "modems: every message goes out with message reference 0 (for tests)"},
    {"DebugModemPoll", kKorvel, "Yes/No", "`No`", "modems: trace every storage poll"},
    {"SMPPNoDelay", kKorvel, "Yes/No", "`No`", "send SMPP packets at once (TCP_NODELAY)"},
    {"AsyncReceiveMessages", kKorvel, "Yes/No", "`No`", "windowed SMPP connections hand received messages to drainer threads"},
    {"AsyncCallbackThreads", kKorvel, "number", "`1`", "drainer threads per connection with AsyncReceiveMessages"},
    {"UserOutboundQueueLimit", kKorvel, "number", "", "most messages an account may have waiting; empty or 0: no limit"},
    {"UserOutboundQueueLimitInterval", kKorvel, "seconds", "`30`", "how often the accounts' waiting messages are counted"},
    {"EnableBulkSmsIn", kKorvel, "Yes/No", "`Yes`", "inbound files go into bucket folders of MaxQDirEntries"},
    {"DuplicateUserMessagesFor2Way", kKorvel, "Yes/No", "`No`", "a message delivered to a local account is also copied to the inbound queue"},
    {"DuplicateUserReceiptsFor2Way", kKorvel, "Yes/No", "`No`", "the same for receipts"},
    {"WAPPushUseUTF8", kKorvel, "Yes/No", "`Yes`", "WAP push documents in UTF-8 (No: Latin-1)"},
    {"WAPPushWBXMLVersion", kKorvel, "text", "", "WBXML version of WAP push documents"},
    {"UseOMAProvCont12", kKorvel, "Yes/No", "`No`", "OMA provisioning documents in the 1.2 form"},
    {"DisableOMACodePageSwitch", kKorvel, "Yes/No", "`No`", "OMA provisioning without code page switches"},
    {"OTAUseWBXMLStringTable", kKorvel, "Yes/No", "`Yes`", "OTA documents with a WBXML string table"},
    {"WAPPushInitiatorURI", kKorvel, "text", "", "initiator URI in WAP push headers when the request gives none"},
    {"WAPPushFlag", kKorvel, "text", "", "push flag in WAP push headers when the request gives none"},
    {"WAPPushIncludeDate", kKorvel, "Yes/No", "`No`", "WAP push headers carry the date"},
    {"ImageMagickFolder", kKorvel, "folder", "`/usr/bin`", "where ImageMagick's `identify` and `convert` are"},
    {"MediaConverterTimeLimit", kKorvel, "seconds", "`300`", "longest run of an outside media converter"},
    {"URL", "`[WAPPPG]` of MMSC.INI", "URL", "", "push proxy gateway that WAP pushes go to (read once)"},
};

// Covers what happens to received messages: matching a command, running it and sending the reply.
// The four parts of a ReceiveSMSCommand<n> value are separated by tab characters, for which
// `<TAB>` stands in the type column. SMSEMailTrackSender and SMSEMailSender appear again in
// kMailServerKeys, since the two directions depend on each other: there a mail to a phone picks
// the sender number, here the phone's reply to that number is matched back to the e-mail address.
// A change to either key's behaviour therefore concerns both tables.
inline constexpr OtherKey kTwoWayKeys[] = {
    {"ReceiveSMSCommand<n>", kKorvel, "`keyword<TAB>command<TAB>reply<TAB>recipients`", "", "the 2-way commands received messages are offered to (see the guide)"},
    {"ReceiveSMSCharset", kKorvel, "charset name", "`utf-8`", "character set of the texts handed to 2-way commands"},
    {"2WayProxy", kKorvel, "`host:port`", "", "proxy of the 2-way commands' URLs"},
    {"2WayReplySameServer", kKorvel, "Yes/No", "`No`", "a 2-way reply goes back over the connection the message came in on"},
    {"2WayReplyCopySMPPOptions", kKorvel, "names, comma list", "", "SMPP options of the received message copied into the reply"},
    {"2WaySMSThreadCount", kKorvel, "number, 1-64", "`1`", "threads that work through the inbound queue"},
    {"EnableReceiptProcessing", kKorvel, "Yes/No", "`Yes`", "a thread works through received receipts (read at start)"},
    {"SMSDomainName", "`[MMSC]` of MMSC.INI", "domain", "`unknown`", "domain of the sender address of 2-way e-mails"},
    {"SMSEMailTrackSender", "`[MMSC]` of MMSC.INI", "Yes/No", "`No`", "a phone's reply to an SMS that came from e-mail goes back to that e-mail's sender"},
    {"SMSEMailSender", "`[MMSC]` of MMSC.INI", "text", "", "with SMSEMailTrackSender: when set, replies are matched per gateway number too"},
};

// An empty AlertEMailRecip turns alert mail off as a whole, whatever the three AlertEMailSend
// switches say; they default to Yes, so naming a recipient is enough to get information, warning
// and error events. Zero is no off switch for the port or the two retention periods: it selects
// the stated default, so LogRetainDays=0 still deletes daily logs after 90 days and
// SMPPDataRetainDays=0 stored ids after 15. The MMS service centre's logs have a LogRetainDays of
// their own under `[MMSC]`, listed in kMMSCKeys.
inline constexpr OtherKey kAlertKeys[] = {
    {"AlertEMailRecip", kKorvel, "addresses", "", "who gets the service events by e-mail; empty: no alert mail"},
    {"AlertEMailSendInfo", kKorvel, "Yes/No", "`Yes`", "mail information events"},
    {"AlertEMailSendError", kKorvel, "Yes/No", "`Yes`", "mail error events"},
    {"AlertEMailSendWarning", kKorvel, "Yes/No", "`Yes`", "mail warning events"},
    {"AlertEMailSender", kKorvel, "address", "", "sender of the alert mail"},
    {"AlertEMailSMTPServer", kKorvel, "host", "", "SMTP server of the alert mail"},
    {"AlertEMailSMTPPort", kKorvel, "number", "`25`", "its port (0 means 25)"},
    {"AlertEMailSMTPUseSSL", kKorvel, "Yes/No", "`No`", "TLS to that server"},
    {"AlertEMailSMTPUser", kKorvel, "text", "", "SMTP login"},
    {"AlertEMailSMTPPass", kKorvel, "secret", "", "SMTP password"},
    {"AlertEMailQueueSize", kKorvel, "number", "", "most alert mails waiting to be sent"},
    {"LogRetainDays", kKorvel, "days", "`90`", "daily logs older than this are deleted (0 means 90)"},
    {"SMPPDataRetainDays", kKorvel, "days", "`15`", "stored SMPP message ids older than this are deleted (0 means 15)"},
    {"MessageIDTrackingDir", kKorvel, "folder", "", "folder of the message-id tracking files, which the retention cleans"},
    {"ListenMMSNotificationIP", kKorvel, "Yes/No", "`No`", "listen for MMS notifications over IP (UDP port 2948)"},
    {"MMSNotificationIPAllowed", kKorvel, "addresses", "", "who may send those notifications"},
};

inline constexpr OtherKey kReceivedMMSKeys[] = {
    {"ReceiveMMS", kKorvel, "Yes/No", "`No`", "post the messages of the MMS-IN store to 2WayMMSPostURL"},
    {"2WayMMSPostURL", kKorvel, "http or https URL", "", "where each received MMS is posted as a form upload (`MMSFile[]` parts)"},
    {"ReceiveMMSCallback", kKorvel, "URL or command line", "", "fetched or run once for each stored MMS; `@@Filename@@` is its `.hdr` file's name"},
    {"MMSURL", kSection, "host[:port]/path", "", "the operator's MMSC, which gets the m-notifyresp-ind of each announced MMS; empty: no answer"},
    {"MMSRouting", kConnection, "route, e-mail address or `localuser:<account>`", "", "where received MMS messages go: empty the MMS-IN store, a route of `VASPOUT/`, an address (mailed through the MMS service centre)"},
    {"WAPGatewayIP", kSection, "host[:port] or http://host:port", "", "fetch announced MMS and answer them with WSP through this WAP gateway (UDP, port 9201 by default; `http://`: as an HTTP proxy over TCP); empty: over HTTP"},
    {"UseDial", kSection, "Yes/No", "`No`", "dial DialUpProfile before a WSP retrieval"},
    {"DialUpProfile", kSection, "text", "", "dial-up profile for WSP retrieval; dial-up data connections do not exist on this system, so a profile makes each retrieval fail and be retried (a daily warning event says so)"},
    {"APN", kSection, "text", "", "access point name handed to the dial-up (with APNLogin and APNPass)"},
    {"APNLogin", kSection, "text", "", "login for the access point"},
    {"APNPass", kSection, "text", "", "password for the access point"},
    {"HeaderUserAgent", "`[MMSC]` of MMSC.INI", "text", "", "the User-Agent of WSP retrieval requests (and of the WSP session); none when empty. MM1 routes post with it too; while the key is absent they send a built-in handset's (one for UDP WAP gateways, one for `http:` gateways and direct posts)"},
    {"HeaderProfile", "`[MMSC]` of MMSC.INI", "URL", "", "the x-wap-profile of WSP retrieval requests; none when empty. MM1 routes post with it too; while the key is absent they send a built-in handset's profile URL (one for UDP WAP gateways, one for `http:` gateways and direct posts)"},
    {"VASPConfigDir", "`[MMSC]` of MMSC.INI", "folder", "the data folder", "holds `VASPOUT/<route>/VASP.INI`, the outbound MMS routes, and `VASPIN/<account>/VASP.INI`, the service-provider accounts"},
    {"VASPQDir", "`[MMSC]` of MMSC.INI", "folder", "`VASPQ/`", "the MMS service centre's queue for its routes"},
    {"MMSCUsersDir", "`[MMSC]` of MMSC.INI", "folder", "`MMSCUSERS/`", "the MMS service centre's user folders"},
    {"DomainName", "`[MMSC]` of MMSC.INI", "domain", "", "mail domain of `localuser:` routing and of embedded senders without one"},
    {"EmbedSenderAddressEnabled", "`[MMSC]` of MMSC.INI", "Yes/No", "`No`", "a received MMS whose subject holds `(FM:address)` is mailed to that address; `mmsc` writes Yes the first time a route puts a sender into a subject"},
    {"EmbedSenderDefaultDomain", "`[MMSC]` of MMSC.INI", "domain", "", "added to an embedded address without `@`; a route leaves it (else `DomainName`) out of the sender it puts into a subject"},
    {"WebPortDynamic", "`[MMSC]` of MMSC.INI", "number", "", "the MMS service centre's port for mail hand-overs, when not 0"},
    {"WebPort", "`[MMSC]` of MMSC.INI", "number", "`8080`", "the MMS service centre's web port (else for mail hand-overs)"},
    {"IPAddress", "`[MMSC]` of MMSC.INI", "address", "`127.0.0.1`", "the MMS service centre's address for mail hand-overs; mmsc listens on and connects from it when it is one of this host's (else any address)"},
    {"DefaultMsgLimitPerDay", "`[MMSC]` of MMSC.INI", "number", "", "default messages a day of the MMS service centre's accounts, shown and offered on their account pages; with both defaults set the pages let each account have its own limits"},
    {"DefaultMsgLimitPerMonth", "`[MMSC]` of MMSC.INI", "number", "", "default messages a month of those accounts, as DefaultMsgLimitPerDay"},
};

// The defaults are relative names below the data folder, and a key replaces the path of its
// folder. UsersQDir and UsersLogDir have no fixed default: without them an account's queue and
// logs stay in that account's own folder under UsersDir, so moving UsersDir moves them along.
// HostName is the one row that is not a folder. Other folder keys stand with their subject
// instead, such as VASPQDir in kReceivedMMSKeys and MmsSmsDataDir in kMMSCKeys.
inline constexpr OtherKey kFolderKeys[] = {
    {"QDir", kKorvel, "folder", "`Q/`", "the outbound queue"},
    {"BulkQDir", kKorvel, "folder", "`BULKQ/`", "bulk jobs"},
    {"SmsInDir", kKorvel, "folder", "`SMS-IN/`", "the inbound queue"},
    {"UsersDir", kKorvel, "folder", "`USERS/`", "the accounts' folders (quota, credit, logs)"},
    {"UsersQDir", kKorvel, "folder", "the account's folder", "the accounts' inbound queues"},
    {"UsersLogDir", kKorvel, "folder", "the account's folder", "the accounts' logs"},
    {"PHPDir", kKorvel, "folder", "`PHP/`", "scripts of `/PHP/` requests"},
    {"MMSDir", kKorvel, "folder", "`MMS-IN/`", "received MMS messages"},
    {"DataDir", "`[MMSC]` of MMSC.INI", "folder", "`MMSCDATA/`", "the MMS service centre's data"},
    {"HostName", "`[MMSC]` of MMSC.INI", "text", "", "the host name; also the realm of the web login"},
};

// The keys of the gateway's own `/ADMIN` pages; kMMSCKeys has four of the same names under
// `[MMSC]` for the service centre's pages. An empty AdminUser acts differently in the two: here
// accounts with the administrator mark can still log in, there nobody can. AdminPassword is stored
// scrambled, while the delete and modify passwords are listed as plain text. For
// `[AdminCommands]`, an entry `report=stats` makes `/ADMIN/report` run `stats` from the program
// folder, and `report=/opt/stats` runs the program at that path.
inline constexpr OtherKey kAdminKeys[] = {
    {"AdminUser", kKorvel, "text", "", "name of the administrator of the `/ADMIN` pages (any letter case); empty: only accounts with the administrator mark may log in"},
    {"AdminPassword", kKorvel, "scrambled text", "", "the administrator's password, scrambled (`vantrel-accounts set-admin` writes both keys)"},
    {"AdminPasswordDelete", kKorvel, "text", "", "a second administrator password, the one deleting accounts asks for"},
    {"AdminPasswordModify", kKorvel, "text", "", "a third administrator password, the one changing accounts asks for"},
    {"AdminIPAddressList", kKorvel, "address patterns, `,` or `;` list", "", "clients that may use `/ADMIN` (`10.0.0.*; 192.168.1.5`); empty: all"},
    {"<name>", "`[AdminCommands]`", "program", "", "`/ADMIN/<name>` runs it (a path from `/`, else in the program folder) with the CmdLine and StdIn parameters; its output is the reply"},
};

// The four switches default to No, so without them the accounting application's reply changes none
// of the listed fields and may leave the route open. The two MustSetRoute keys act at different
// steps: the PreAuth one refuses a message when the pre-authorisation named no route, the other
// fails it when the later callback named none, so setting one does not cover the other. With
// SMSAccountingPreAuthPerRecip a request to three recipients causes three pre-authorisations
// instead of one.
inline constexpr OtherKey kAccountingKeys[] = {
    {"SMSAccountingAllowChanges", kKorvel, "Yes/No", "`No`", "the accounting application's reply may change recipient, sender, validity, service type and SMPP options"},
    {"SMSAccountingMustSetRoute", kKorvel, "Yes/No", "`No`", "a message whose callback named no route fails"},
    {"SMSAccountingMustSetRoutePreAuth", kKorvel, "Yes/No", "`No`", "a message whose pre-authorisation named no route is refused"},
    {"SMSAccountingPreAuthPerRecip", kKorvel, "Yes/No", "`No`", "one pre-authorisation per recipient instead of one per request"},
};

// The `from` column matters most here: the reject codes and the retry and reconnect keys use
// kConnection and can be set once under `[KORVEL]`, while the others need a value in each section
// that wants them. For routes the longest match decides: with `44*` and `!4479*`, a recipient
// starting 4479 is blocked and other 44 numbers are preferred. SMSCSendLimit `10/5` allows ten
// messages in five seconds, `10` ten in one. With InitRetryDelay empty the reconnect waits run 20,
// 40, 60 s and reach the 300 s cap at the fifteenth failure in a row.
inline constexpr OtherKey kConnectionKeys[] = {
    {"SMPPVersion", kSection, "text", "`v3.4`", "SMPP: `v3.3` binds as version 3.3"},
    {"Route<n>", kSection, "pattern", "", "recipients this connection prefers (`44*`); `!` in front blocks them here; the longest match wins"},
    {"RoutePrefOnly", kSection, "Yes/No", "`No`", "carry only what the connection's routes name"},
    {"BackupForRoute", kSection, "connection or route name", "", "stay idle until that connection or route is in error"},
    {"AllowedUserOnly", kSection, "Yes/No", "`No`", "only the accounts of `AllowedUser<n>` may use the connection"},
    {"AllowedUser<n>", kSection, "account", "", "accounts allowed with AllowedUserOnly"},
    {"BinaryOrTextOnly", kSection, "`Binary` or `Text`", "", "carry only that kind of message"},
    {"SMSCSendLimit", kSection, "`count[/seconds]`", "", "most messages per interval (one second without `/`)"},
    {"PhoneNumber", kSection, "numbers, comma list", "", "senders that prefer this connection (else SenderAddress)"},
    {"ReceivePoll", kSection, "seconds", "`2` (`3` with ReceiveTo=Direct)", "modems: how often received messages are read"},
    {"MinimumReadDelay", kSection, "milliseconds", "`10` (`50` with OldPollingLogic)", "modems: pause between reads of the device"},
    {"OldPollingLogic", kSection, "Yes/No", "`No`", "modems: the slower read pause"},
    {"AlphaSenderAddressBug", kSection, "Yes/No", "`No`", "modems: read alphanumeric senders the way some modems wrongly code them"},
    {"Username", kSection, "text", "", "IP modems: login sent when the modem asks for one (with `Password`)"},
    {"CommandPreInit<n>", kSection, "AT command", "", "modems: commands sent before the initialisation, up to the first missing number"},
    {"CommandPostInit<n>", kSection, "AT command", "", "modems: commands sent after the initialisation"},
    {"CommandPreSend<n>", kSection, "AT command", "", "modems: commands sent before each message"},
    {"CommandPostSend<n>", kSection, "AT command", "", "modems: commands sent after each message"},
    {"PollMemorySR", kSection, "Yes/No", "`No`", "modems: also read status reports the modem stores in SR"},
    {"ProcessReadMessages", kSection, "Yes/No", "`Yes`", "modems: also take messages the storage lists as read"},
    {"USBReEnable", kSection, "Yes/No", "", "modems: written by the long error recovery; the USB device is enabled again at the next start, then the key is removed"},
    {"Charset", kSection, "charset name", "", "HTTP: the character set of texts in requests"},
    {"ParseSuccess", kSection, "text", "", "HTTP: a reply body holding it (or `ParseSuccess<n>`) means accepted; none: any 2xx"},
    {"ParseSuccess<n>", kSection, "text", "", "HTTP: more texts of success"},
    {"ParseFailure", kSection, "text", "", "HTTP: a reply body holding it (or `ParseFailure<n>`) fails the message for good"},
    {"ParseFailure<n>", kSection, "text", "", "HTTP: more texts of failure"},
    {"InSenderPrefixConvert", kSection, "`from=to` pairs", "", "rewrite of received senders' prefixes"},
    {"InRecipPrefixConvert", kSection, "`from=to` pairs", "", "rewrite of received recipients' prefixes"},
    {"RouteLocal", kSection, "account", "", "received messages go to this local account"},
    {"ReRouteReceived", kSection, "route or `Yes`", "", "received messages are sent on again (over that route, or any)"},
    {"SMPPRejectErrorCodes", kConnection, "hexadecimal codes, comma list, or `All`", "", "SMSC answers that fail a message for good at once"},
    {"UCPRejectErrorCodes", kConnection, "decimal codes, comma list, or `All`", "", "the same for UCP"},
    {"CIMDRejectErrorCodes", kConnection, "decimal codes, comma list, or `All`", "", "the same for CIMD"},
    {"RetryDelay", kConnection, "seconds", "`30`", "wait before a message is tried again"},
    {"RetryDelayMultiplier", kConnection, "number", "`1`", "the wait grows by this factor per try (0: stays)"},
    {"RetryDelayAfterAttempts", kConnection, "number", "`2`", "tries before the waits begin"},
    {"RetryDelayMax", kConnection, "seconds", "`0`", "longest wait (0: no cap)"},
    {"RetryMaxAttempts", kConnection, "number", "`20`", "tries before a message fails for good"},
    {"RetryMaxAge", kConnection, "minutes", "`1440`", "age after which a message fails for good"},
    {"InitRetryDelay", kConnection, "seconds", "", "reconnect wait after a failed connect; empty: 20 s per failure in a row, up to InitRetryDelayMax"},
    {"InitRetryDelayMultiplier", kConnection, "number", "`1`", "as RetryDelayMultiplier, for reconnects"},
    {"InitRetryDelayAfterAttempts", kConnection, "number", "`1`", "as RetryDelayAfterAttempts, for reconnects"},
    {"InitRetryDelayMax", kConnection, "seconds", "`300`", "longest reconnect wait"},
};

// Connections are counted at two stages. Before the bind they hold no thread and fall under the
// unbound limit, which counts per port, so with both ports open up to 1000 may wait by default;
// once binding they count toward SMPPServerMaxConnections, over both ports and all accounts. At
// the limit the stages differ too: an extra unbound client pushes out the one waiting longest, an
// extra one past the other limit is itself closed. With the default of 4 per account, 250 accounts
// at their full number use up the 1000.
inline constexpr OtherKey kSMPPServerKeys[] = {
    {"SMPPPort", kKorvel, "number, 1-65535", "", "port where SMPP client applications bind; empty or `0`: no SMPP server; a change moves the listener within about 15 s"},
    {"SMPPPortSSL", kKorvel, "number, 1-65535", "", "TLS port of the same server (needs the web server's certificate, `PRIVATE/SSLCERT.PEM` and `SSLKEY.PEM`)"},
    {"SMPPServerMaxConnections", kKorvel, "number", "`1000`", "most SMPP client connections with a thread at once (binding or bound), all accounts together; more are closed at once (read at start)"},
    {"SMPPServerMaxUnboundConnections", kKorvel, "number", "`500`", "connections per SMPP port that may wait for their bind at once (no thread each); one more closes the one waiting longest"},
    {"SMPPServerBindTimeout", kKorvel, "seconds", "`10`", "a client that has not bound this long after its connect is closed"},
    {"SMPPServerMaxConnectionsPerUser", kKorvel, "number", "`4`", "connections one account may hold at once (its ThrottleSpeed `m/s/n` may say otherwise)"},
    {"SMPPServerEnquireLink", kKorvel, "seconds", "`120`", "a client silent this long is disconnected; `0`: never"},
    {"SMPPServerValidateUserInterval", kKorvel, "seconds", "`60`", "how often a connected account is checked again (deleted, SMPP login off, password or address changed: disconnected)"},
    {"SMPPServerAsyncWindowSize", kKorvel, "number", "`0`", "deliveries to a receiving client that may wait for its answer at once; `0`: one at a time"},
};

// In most of these sections the operator chooses the key itself, so the key column shows a
// placeholder. The two account sections override a general `[KORVEL]` key, which is why their
// default column names that key instead of a value. `[TranslateText]` uses the English phrase as
// its key, so a phrase without an entry appears in English. In `[Outbound MMS Routing]` the
// longest pattern wins: with `+44*` for one route and `+4479*` for another, a recipient starting
// +4479 takes the second. The MessageIDPrefix row points "above", so this group has to come after
// the gateway settings.
inline constexpr OtherKey kOtherSectionKeys[] = {
    {"<account>", "`[SMPPServerAsyncWindowSize]`", "number", "`[KORVEL]` SMPPServerAsyncWindowSize", "the account's own delivery window on the SMPP server (`0`: one at a time)"},
    {"Allowed<n>", "`[IPRestrictions]`", "address pattern", "", "clients that may use the web port (`192.168.1.*`); none listed: all (127.0.0.1 always may)"},
    {"Blocked<n>", "`[IPRestrictions]`", "address pattern", "", "clients that may not"},
    {"<number>", "`[SDKLink]`", "`host:port`", "", "where the SDKLink sender hands messages for that recipient"},
    {"<account>", "`[UserOutboundQueueLimit]`", "number", "`[KORVEL]` UserOutboundQueueLimit", "the account's own queue limit"},
    {"<account>", "`[Inbound SMS Routing]`", "patterns, comma list", "", "received messages whose recipient (or `service_type=`) matches go to that account; `!` excludes"},
    {"<option>", "`[SMPPOptions]`", "any", "", "SMPP optional parameters of received messages that are kept (`SMPPOption_<option>`)"},
    {"MessageIDPrefix", "`[SharedVolume]`, then `[KORVEL]`", "text", "", "see the gateway settings above"},
    {"<phone>", "`[IPNotify]` of MMSC.INI", "address", "", "phones notified over IP (MMS)"},
    {"<English text>", "`[TranslateText]` of MMSC.INI", "text", "the English text", "the operator's words for `Multimedia Message` (up to 49 characters), `Subject`, `From`, `Download image`, `Download audio`, `Download video` and `Download file` (up to 39) in the MMS service centre's message views and route messages; read at every use"},
    {"<address>", "`[ShortCode]` of MMSC.INI", "address", "", "an MMS recipient written as the key is sent to the value instead (a `/TYPE=` suffix of the value included)"},
    {"<route>", "`[Outbound MMS Routing]` of MMSC.INI", "patterns, comma list", "", "MMS recipients that match a pattern (`+44*`; `*@example.com` for e-mail) go to the route; the longest pattern wins. Read again within 15 s of a change of MMSC.INI"},
};

// Decides between posting an MMS to the service centre and publishing it directly.
// RouteMMSViaMMSC=No has effect only while the routing settings are unset: a DefaultOutboundRoute,
// an MMSRoutingURL, WAPPushToExternalUsers=Yes, a nonzero ExpireDynamicLinks or one entry in
// `[Outbound MMS Routing]` still sends it through the centre. WebPort serves two uses with two
// fallbacks: without it MMS are posted to 8080, but links use 80 and leave the port out. With
// WebPort=8090 and WebPortDynamic=9000, posts go to 9000 while links show 8090.
inline constexpr OtherKey kMMSSubmitKeys[] = {
    {"RouteMMSViaMMSC", kKorvel, "Yes/No", "`Yes`", "MMS from the send API is posted to the MMS service centre; with No (and no routing setting of MMSC.INI) it is published in its data folder and announced by an MMS notification"},
    {"JaspelParameters", kKorvel, "options", "", "options put before the header file's path on the composer's (jaspel's) command line, split at blanks"},
    {"DefaultOutboundRoute", "`[MMSC]` of MMSC.INI", "text", "", "when set, MMS from the send API goes through the MMS service centre"},
    {"MMSRoutingURL", "`[MMSC]` of MMSC.INI", "URL", "", "when set, MMS from the send API goes through the MMS service centre"},
    {"WAPPushToExternalUsers", "`[MMSC]` of MMSC.INI", "Yes/No", "`No`", "with Yes, MMS from the send API goes through the MMS service centre"},
    {"ExpireDynamicLinks", "`[MMSC]` of MMSC.INI", "number", "`0`", "not 0: MMS from the send API goes through the MMS service centre"},
    {"WebPort", "`[MMSC]` of MMSC.INI", "port", "`8080` (post) / `80` (links)", "the MMS service centre's web port: where the gateway posts MMS (0 or none: 8080), and the port in the links of MMS it publishes (0 or none: 80, left out of the link)"},
    {"WebPortDynamic", "`[MMSC]` of MMSC.INI", "port", "`0`", "not 0: the port MMS are posted to instead of WebPort"},
    {"IPAddress", "`[MMSC]` of MMSC.INI", "address", "`127.0.0.1`", "the MMS service centre's address for posted MMS"},
    {"<sender>", "`[HostNameSenderOverride]` of MMSC.INI", "host", "", "host name of the links of published MMS whose MMSFROM is the key"},
    {"<any>", "`[Outbound MMS Routing]` of MMSC.INI", "text", "", "any entry: MMS from the send API goes through the MMS service centre"},
};

// Shared by the three tables that follow. The tables above it cannot use it, since a constant has
// to be declared before its first use, and write the same text out in full; a change of wording
// here has to be repeated in those rows, or one section would appear under two names.
inline constexpr const char* kMMSC = "`[MMSC]` of MMSC.INI";

// Several values here fall back in steps. Tries for a queued message come from RetryMaxAttempts,
// then VASPQRetryMaxAttempts, then the `[KORVEL]` RetryMaxAttempts, then 20, and 0 counts as
// unset: with 0 in the first and 5 in the second, a message fails after 5 tries. An unmatched
// phone recipient takes DefaultOutboundRoute, else `SMSPush`, else `WAPPush`, the last two when
// their switches are on. The two AutoBCC rows describe one key at two entry points, HTTP and MM7.
// The doubled backslash in `\\x3D` is needed: with a single one the compiler would turn it into
// '='.
inline constexpr OtherKey kMMSCKeys[] = {
    {"DataRetainDays", kMMSC, "days", "`30` (store), `15` (web-view copies)", "stored messages (day folders of DataDir) and web-view copies older than this are deleted"},
    {"LogRetainDays", kMMSC, "days", "`90`", "MMSC-yyyymmdd.LOG files older than this are deleted"},
    {"MmsSmsDataDir", kMMSC, "folder", "`MMSSMS/`", "web-view copies for phones reached by SMS"},
    {"SMTPAllowAllContentTypes", kMMSC, "Yes/No", "`No`", "e-mail parts of any type not blocked by MMSBLOCK.TXT may become MMS parts; with No only JPEG, GIF, WBMP, plain text, SMIL and the types listed in `[MMS Content Types]` of MMSCTYPE.INI (read at each part)"},
    {"URL", "`[WAPPPG]` of MMSC.INI", "URL", "", "the push proxy gateway (read once at start)"},
    {"User", "`[WAPPPG]` of MMSC.INI", "text", "", "user name of HTTP Basic authorisation at the push proxy gateway (none when empty; read at each push)"},
    {"Password", "`[WAPPPG]` of MMSC.INI", "text", "", "its password"},
    {"PushAddressDomain", "`[WAPPPG]` of MMSC.INI", "domain", "", "added to the PAP address as '@' and this domain"},
    {"AutoRouteReceipts", kMMSC, "Yes/No", "`Yes`", "delivery and read reports go back the way the reported message came (its service-provider account's MM4AckRoute, else the routing callback)"},
    {"AutoBCC", kMMSC, "address", "", "added as a Bcc recipient to every message phones, service providers and the gateway submit over HTTP"},
    {"SystemUser1", kMMSC, "text", "`system-user`", "sender name of the delivery reports the MMS service centre writes"},
    {"SMTPExtraHeader", kMMSC, "text", "", "header lines added to every mail an MMS becomes for e-mail recipients, as written (`\\r\\n` between lines; up to 1024 characters)"},
    {"MM4AckRoute", "`[VASP]` of VASPIN/<account>/VASP.INI", "route", "", "the route reports to that account's messages take"},
    {"SMSText", "`[MMSSMS]` of VASPOUT/<route>/VASP.INI", "text, up to 1024 characters", "`Multimedia message from @@PhoneNumber@@.  To view, go to @@Server@@ and enter code number @@Code@@.`", "the SMS a phone reached through that route of Protocol SMS gets: `@@PhoneNumber@@` the sender (national form with MSISDNHeaderConvertToLocalNumber), `@@Server@@` ServerURL, `@@Code@@` the view's four-digit code"},
    {"ServerURL", "`[MMSSMS]` of VASPOUT/<route>/VASP.INI", "URL", "", "where the phones of that SMS route enter their code"},
    {"UseMMSSender", "`[MMSSMS]` of VASPOUT/<route>/VASP.INI", "Yes/No", "`No`", "the SMS of that route comes from the message's sender (a phone number, or any text with AllowAlphaRecip), else from the gateway's default"},
    {"MM7SSLRequired", kMMSC, "Yes/No", "`No`", "MM7 requests that did not come over TLS (WebPortSSL) are refused with 403"},
    {"AutoBCC", kMMSC, "address", "", "added as a Bcc recipient to every message a service provider submits over MM7"},
    {"MM7Version", "`[VASP]` of VASPIN/<account>/VASP.INI", "text", "`5.5.0`", "the version the MM7 server's answers to that account name"},
    {"MM7Schema", "`[VASP]` of VASPIN/<account>/VASP.INI", "namespace", "the REL-5-MM7-1-2 namespace", "namespace of the MM7 server's REL-5/6 answers to that account; REL-5-MM7-1-0 and -1-1 send message ids escaped, REL-5-MM7-1-0 and REL-5-MM7-0-09 answer SubmitReq without MessageID"},
    {"ServiceCode", "`[VASP]` of VASPIN/<account>/VASP.INI", "text", "", "returned in DeliverRsp to that account"},
    {"DefaultRecipient", "`[VASP]` of VASPIN/<account>/VASP.INI", "address", "MMSRouting when it holds '@', else `postmaster@localhost`", "recipient of that account's deliver requests that name none (read only when the account's MMSRouting is set)"},
    {"StripWhiteSpace", "`[VASP]` of VASPIN/<account>/VASP.INI", "Yes/No", "`No`", "the MM7 server's answers to that account without line breaks (also when the request came on one line)"},
    {"<sender>", "`[HostNameSenderOverride]` of MMSC.INI", "host", "", "host name of the retrieval links of messages from that sender"},
    {"WebPortSSL", kMMSC, "port", "", "the MMS service centre's HTTPS port (empty or 0: none); re-read every 5 s, a change moves the listener"},
    {"SystemTitle", kMMSC, "text", "", "title the MMS service centre's pages show (50 characters)"},
    {"CancelRedirectURL", kMMSC, "URL", "", "where the pages' Cancel leads"},
    {"SMTPHostName", kMMSC, "text", "HostName, else `unknown`", "host name the MMS service centre's mail server gives itself"},
    {"RelayHost", kMMSC, "host[:port]", "", "the relay that every outgoing mail goes to when no local mailbox or MM4 peer takes it; empty: the recipients' mail servers"},
    {"RelayHostUsername", kMMSC, "text", "", "AUTH LOGIN user at the relay (only inside TLS)"},
    {"RelayHostPassword", kMMSC, "text", "", "its password, as stored"},
    {"DNSNameServers", kMMSC, "host[:port] list", "those of `/etc/resolv.conf`", "the name servers asked for the MX records of outgoing mail (commas or blanks between; port 53 unless given)"},
    {"MXPort", kMMSC, "number, 1-65535", "`25`", "the port of the mail servers found by MX look-up"},
    {"<domain>", "`[MXLookup]` of MMSC.INI", "host[:port]", "", "the mail server of that recipient domain instead of its MX records (port 25 unless given)"},
    {"MMSWAPGatewayIP", kMMSC, "address", "", "the WAP gateway the phone settings pages name"},
    {"TestMMSURL", kMMSC, "URL", "", "the test message the pages offer"},
    {"AdminUser", kMMSC, "text", "", "name of the administrator of the MMS service centre's `/ADMIN` pages and `/PROVISION?` (any letter case); empty: nobody may log in"},
    {"AdminPassword", kMMSC, "scrambled text", "", "that administrator's password, scrambled as `[KORVEL]` AdminPassword is"},
    {"AdminPasswordDelete", kMMSC, "text", "", "a second administrator password; when set, deleting MMSC accounts asks for it"},
    {"AdminPasswordModify", kMMSC, "text", "", "a third administrator password; when set, changing MMSC accounts asks for it"},
    {"SMSAuthCodeTemplate", kMMSC, "text", "`Your authorization code for @@SystemTitle@@ sign-up is @@AUTHCODE@@`", "the SMS with the sign-up code (@@SystemTitle@@, @@AUTHCODE@@); without @@AUTHCODE@@ no code is sent"},
    {"SMSPasswordTemplate", kMMSC, "text", "`@@SystemTitle@@ Login -- Username: @@UserName@@  Password: @@Password@@`", "the SMS that sends a forgotten password to the account's phone"},
    {"DefaultOutboundRoute", kMMSC, "route", "", "outbound route of phone recipients that no `[Outbound MMS Routing]` pattern matches (a name that is no folder name is ignored); else `SMSPush` with SMSPushToExternalUsers, `WAPPush` with WAPPushToExternalUsers"},
    {"SystemUser<n>", kMMSC, "address", "", "addresses that are never routed (`SystemUser1` to `SystemUser100`, up to the first empty one)"},
    {"MMSNoSubject", kMMSC, "text", "", "subject given to a mail without one when it becomes an MMS (read at each mail)"},
    {"DisableCircularRoutingCheck", kMMSC, "Yes/No", "", "Yes: a mail from a service provider may be routed back out over the provider's own MM4AckRoute (read at each mail)"},
    {"MSISDNHeaderLocalPrefix<n>", kMMSC, "digits", "MSISDNHeaderLocalPrefix", "national dialling prefix of the country whose code is <n> (`MSISDNHeaderLocalPrefix44` for +44)"},
    {"UAProfProxy", kMMSC, "host:port", "", "proxy that fetches handsets' profiles; empty: fetched directly, and then only from public addresses (read at each fetch)"},
    {"ImagePreviewWidth", kMMSC, "pixels", "`80`", "width of the picture previews of web views (0 or empty: 80)"},
    {"ImagePreviewHeight", kMMSC, "pixels", "`80`", "height of the picture previews of web views (0 or empty: 80)"},
    {"<profile URL>", "`[LocalProfile]` of UAPROF/UAPROF.INI", "file name", "", "the cached copy of a handset profile in UAPROF/ ('=' of the URL written `\\x3D`); the centre adds one per profile it fetches"},
    {"<User-Agent text>", "`[UAMap]` of UAPROF/UAMAP.INI", "file name", "", "profile in UAPROF/ of handsets whose User-Agent holds the key (any case); keys beginning `*` are the fallbacks"},
    {"RetryMaxAttempts", kMMSC, "number", "", "tries of a message queued for an outbound route before it fails for good; 0 or none: VASPQRetryMaxAttempts"},
    {"VASPQRetryMaxAttempts", kMMSC, "number", "", "the same when RetryMaxAttempts is 0 or none; 0 or none: `[KORVEL]` RetryMaxAttempts, else 20"},
    {"ServerPort", "`[MMSSMS]` of a route's VASP.INI", "number, 1-65535", "", "the port of an SMS route's retrieval web server; 0 or none: no server (the route's thread ends and is started again 1.5 s later)"},
};

// The two ports differ when unset: SMTP then listens on 25 and needs an explicit 0 to be off,
// while POP3 stays off until a port is given. SMSPerEMail treats 0 as 1 and goes no higher than
// 255. The sample sender pool `+4790000001-+4790000099,4712345` holds 99 + 1 = 100 numbers, well
// under the 1000 tried per mail; with tracking on, a phone's conversation with a given e-mail
// address keeps its own number from the pool. An empty AuthEMailClients authorises nobody, so the
// `[AuthEMail]` patterns have no effect without it.
inline constexpr OtherKey kMailServerKeys[] = {
    {"SMTPPort", kMMSC, "number, 1-65535", "`25`", "port of the SMTP server (0: none); re-read every 15 s, a change moves the listener"},
    {"POP3Port", kMMSC, "number, 1-65535", "", "port of the POP3 server (empty or 0: none); re-read like SMTPPort"},
    {"MaxSMTPThreads", kMMSC, "number", "`500`", "most SMTP connection threads at once; more connections wait unaccepted"},
    {"MaxPOP3Threads", kMMSC, "number", "`100`", "most POP3 connection threads at once"},
    {"AllowPlainTextLogin", kMMSC, "Yes/No", "`No`", "AUTH LOGIN (SMTP) and USER/PASS (POP3) also without TLS; with No they need STARTTLS/STLS (a server certificate), APOP works either way"},
    {"AuthEMailClients", kMMSC, "address patterns, comma list", "", "clients whose MAIL FROM may be authorised by `[AuthEMail]` and `[AuthEMailSMS]`; empty: nobody"},
    {"AutoBCC", kMMSC, "address", "", "a blind-copy recipient added to every mail the SMTP server takes"},
    {"DomainNameAlias<n>", kMMSC, "domain", "", "further local mail domains besides DomainName and HostName (1 to 10, up to the first empty one)"},
    {"SMSEMail", kMMSC, "Yes/No", "`No`", "mail to SMSDomainName becomes SMS to the number before the `@`"},
    {"SMSDomainNameAlias<n>", kMMSC, "domain", "", "further SMS mail domains (1 to 10, up to the first empty one; they count whatever SMSEMail says)"},
    {"SMSEMailTemplate", kMMSC, "text", "`@@FromAddress@@ /@@Subject@@ /@@Text@@`", "the SMS a mail to a phone becomes (`@@FromName@@`, `@@FromAddress@@`, `@@Subject@@`, `@@Text@@`: the mail's plain text without quoted earlier mail; `\\r`, `\\n` for line breaks); up to 4095 bytes; read at each mail; EMailSMSTextOnly makes it `@@Text@@`"},
    {"SMSPerEMail", kMMSC, "number", "`1`", "most SMS segments a mail to a phone becomes (empty or 0: 1, at most 255); a longer text is cut; read at each mail"},
    {"SMSEMailTrackSender", kMMSC, "Yes/No", "`No`", "mail to phones: each conversation of a phone and an e-mail address gets its own sender number from SMSEMailSender (kept in the Tobrin store), so the phone's reply finds the address"},
    {"SMSEMailSender", kMMSC, "numbers and ranges, comma list", "", "mail to phones: the sender pool (`+4790000001-+4790000099,4712345`); a range is tried number by number, at most 1000 numbers per mail in all; without SMSEMailTrackSender the first number is every SMS's sender"},
    {"User<n>", "`[AuthEMail]`, `[AuthEMailSMS]` of MMSC.INI", "pattern[,sender]", "", "senders (`*` and `?`, letter case counts) whose mail from an AuthEMailClients address is taken as authorised (`[AuthEMailSMS]`: as SMS only); the text after the comma replaces the sender"},
};

// Zero means two things here: for the attempts, ExpireDynamicLinks, the cap and the non-delivery
// timeout it is "off", but for NotifyRetryDelay, its multiplier and UndeliverableRouteToSMSTimeout
// it selects the default, so that last task is switched off by leaving its route empty. Resend
// waits grow by their number: with delay 15 and multiplier 1 they are 15, 30 and 45 minutes,
// putting the resends at 15, 45 and 90 minutes; a NotifyRetryDelayMax of 40 shortens the third
// wait and moves it to 85.
inline constexpr OtherKey kStoreMinuteKeys[] = {
    {"ExpireDynamicLinks", kMMSC, "minutes", "`0` (off)", "a stored message whose recipients have all fetched it, and whose record has not changed for this long, is removed with its web views and part folder"},
    {"NotifyRetryAttempts", kMMSC, "number", "`0` (off)", "how often the SMS notification of a message is sent again to recipients that have not fetched it"},
    {"NotifyRetryDelay", kMMSC, "minutes", "`15` (also for 0)", "the wait before the first resend; the n-th waits n times this (times the multiplier) after the one before"},
    {"NotifyRetryDelayMultiplier", kMMSC, "number", "`1` (also for 0)", "multiplies every wait between resends"},
    {"NotifyRetryDelayMax", kMMSC, "minutes", "`0` (no cap)", "longest wait between resends"},
    {"UndeliverableRouteToSMS", kMMSC, "route", "", "an outbound route of Protocol SMS that gets each recipient of a message still unfetched after UndeliverableRouteToSMSTimeout (any other protocol: off)"},
    {"UndeliverableRouteToSMSTimeout", kMMSC, "minutes", "`120` (also for 0)", "age of a message before it goes to that route"},
    {"UndeliverableRouteToSMSBlockSender", kMMSC, "sender patterns, comma list", "", "senders whose messages never go to that route (`*` and `?`, letter case counts)"},
    {"NonDeliveryNotificationTimeout", kMMSC, "minutes", "`0` (off)", "age of a message after which its sender gets one \"Not Delivered\" mail per recipient that never fetched it"},
};

// The entry point to the data: a table that is not listed here cannot be reached by a walk over
// the groups, so a new table needs an entry as well. Groups stand in reading order, which differs
// from the order of the tables above; the SMPP server, for one, comes third. Each entry names its
// array three times, once as the pointer and twice in the sizeof division, and the names have to
// agree: a copied entry with one left unchanged still compiles but may give a wrong count, and a
// walk would then drop rows or run past the end.
inline constexpr OtherKeyGroup kOtherKeyGroups[] = {
    {"Web server and send API", "Read where they are used; a change applies to the next request.", kWebKeys,
     sizeof kWebKeys / sizeof kWebKeys[0]},
    {"Running", "Read where they are used.", kRunKeys, sizeof kRunKeys / sizeof kRunKeys[0]},
    {"SMPP server", "Read when a connection starts (the ports by their listeners all the time).", kSMPPServerKeys,
     sizeof kSMPPServerKeys / sizeof kSMPPServerKeys[0]},
    {"2-way commands", "Read where they are used.", kTwoWayKeys, sizeof kTwoWayKeys / sizeof kTwoWayKeys[0]},
    {"Received MMS", "Read at each use (the 2-way MMS thread reads its two every second).", kReceivedMMSKeys,
     sizeof kReceivedMMSKeys / sizeof kReceivedMMSKeys[0]},
    {"MMS submission", "Read at each MMS request of the send API.", kMMSSubmitKeys,
     sizeof kMMSSubmitKeys / sizeof kMMSSubmitKeys[0]},
    {"Alerts, retention and IP notifications", "Read by their threads.", kAlertKeys,
     sizeof kAlertKeys / sizeof kAlertKeys[0]},
    {"Folders", "Folders of the data folder, each moved by its key (a path); read at each use.", kFolderKeys,
     sizeof kFolderKeys / sizeof kFolderKeys[0]},
    {"Administration pages", "Read at every `/ADMIN` request.", kAdminKeys, sizeof kAdminKeys / sizeof kAdminKeys[0]},
    {"Accounting", "Switches of the accounting callbacks (SMSAccountingURL is with the gateway settings).",
     kAccountingKeys, sizeof kAccountingKeys / sizeof kAccountingKeys[0]},
    {"Keys of every connection's section",
     "Read from the connection's section at each use; *section, then `[KORVEL]`* means `[KORVEL]` gives the "
     "default for every connection.",
     kConnectionKeys, sizeof kConnectionKeys / sizeof kConnectionKeys[0]},
    {"MMS service centre", "Read by `mmsc` where they are used (retention every hour).", kMMSCKeys,
     sizeof kMMSCKeys / sizeof kMMSCKeys[0]},
    {"Minute tasks of the message store", "Read by `mmsc` at the start of every minute's walk of the store.",
     kStoreMinuteKeys, sizeof kStoreMinuteKeys / sizeof kStoreMinuteKeys[0]},
    {"Mail servers of the MMS service centre", "Read by `mmsc`'s SMTP and POP3 servers where they are used.",
     kMailServerKeys, sizeof kMailServerKeys / sizeof kMailServerKeys[0]},
    {"Other sections", "Sections whose keys are names or numbers of the operator's choosing.", kOtherSectionKeys,
     sizeof kOtherSectionKeys / sizeof kOtherSectionKeys[0]},
};

}  // namespace settings_reference
