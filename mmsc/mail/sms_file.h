// sms_file: the "[SMS]" section of a message file in a gateway account's
// queue folder, as the POP3 server and the segment joiner read it, and the
// text of an SMS made readable as a mail.
//
// Contract:
//  - ReadSMSSection(text): the lines after the first "[SMS]" line up to the
//    next line beginning '[' (lines cut at 4095 characters); keys compared
//    without regard to case, the first one counts, the value taken as it
//    stands after '=' (CR removed), then cut to the key's length (Sender
//    149, PhoneNumber 499, ModemName 249, UDH 1023, Data 8191,
//    ReceiptMessageId 149). Missing keys are empty. A text without an
//    "[SMS]" line gives found = false.
//  - UnescapeSMSData turns "\r" and "\n" back into CR and LF;
//    EscapeSMSData does the reverse.
//  - IsGSM7Coding(dcs) / IsUCS2Coding(dcs): the data coding classes.
//  - SMSBodyText(record): a binary UCS-2 message as UTF-8 text, a binary
//    GSM 7-bit message as UTF-8 text (after its UDH), else Data unescaped;
//    textOut false when it stays binary (hexadecimal).
//  - RenderSMSAsMail(record, login, domain, displayName): the text mail the
//    POP3 server hands out for a queued SMS, header values without control
//    characters; not yet dot-stuffed.
//  - Pure; any thread.
#pragma once
#include <string>
#include <string_view>

namespace mmsc {

struct SMSFileRecord {
  bool found = false;
  std::string sender, phoneNumber, modemName, udh, data, receiptMessageId;
  std::string binary, pid, dcs;
  std::string receiptRequested, nonDelReceiptRequested, receiptIntransit, receiptFailed, receiptDelivered;
};

SMSFileRecord ReadSMSSection(std::string_view text);
std::string UnescapeSMSData(std::string_view data);
std::string EscapeSMSData(std::string_view data);
unsigned HexValue(const std::string& text);
bool IsGSM7Coding(unsigned dcs);
bool IsUCS2Coding(unsigned dcs);

struct SMSBody {
  std::string text;
  bool binary = false;
};
SMSBody SMSBodyText(const SMSFileRecord& record);

std::string RenderSMSAsMail(const SMSFileRecord& record, const std::string& login, const std::string& domain,
                            const std::string& displayName);

}  // namespace mmsc
