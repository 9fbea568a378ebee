// shared_keys: the settings both programs read with one meaning and one
// default, declared once.
//
// Contract:
//  - SharedKorvelKeys<Record>(source) gives the [KORVEL] keys of the SMS
//    splitting, queue folders, accounting target and address check;
//    SharedMMSCKeys<Record>(source) the [MMSC] keys of the notification and
//    auto-SMIL rules. Record is the program's settings block; its fields
//    carry the keys' names. source is the block's own value for the section.
//  - JoinKeys puts a program's own keys and the shared ones into one table
//    (the own keys first: they are read first).
//  - Keys whose default or meaning differs between the programs (e.g.
//    SeparateUserQueues, BinaryDCS, AccountingKeepAlive) stay in each
//    program's own table.
//  - All constexpr; no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/key_table.h"

namespace core {

template <class Record>
constexpr std::array<KeySpec, 7> SharedKorvelKeys(uint8_t korvel) {
  constexpr KeyRule NO = KeyRule::None;
  constexpr OnChange U = OnChange::Update;
  return {{
      {"SendLongMessagesAsIs", GW_KEY_FIELD(Record, SendLongMessagesAsIs), KeyType::Bool, "No", NO, 0, 0, U, korvel},
      {"SMSAccountingURL", GW_KEY_FIELD(Record, SMSAccountingURL), KeyType::Text, "", NO, 0, 0, U, korvel},
      {"MaxQDirEntries", GW_KEY_FIELD(Record, MaxQDirEntries), KeyType::Num, "10000", KeyRule::ZeroBecomes, 0, 10000,
       U, korvel},
      {"AllowAlphaRecip", GW_KEY_FIELD(Record, AllowAlphaRecip), KeyType::Bool, "No", NO, 0, 0, U, korvel},
      {"ConcatRef16Bit", GW_KEY_FIELD(Record, ConcatRef16Bit), KeyType::Bool, "No", NO, 0, 0, U, korvel},
      {"MaxSMSSegmentLengthText", GW_KEY_FIELD(Record, MaxSMSSegmentLengthText), KeyType::Num16, "160",
       KeyRule::BelowBecomes, 40, 160, U, korvel},
      {"MaxSMSSegmentLengthBinary", GW_KEY_FIELD(Record, MaxSMSSegmentLengthBinary), KeyType::Num16, "140",
       KeyRule::BelowBecomes, 40, 140, U, korvel},
  }};
}

template <class Record>
constexpr std::array<KeySpec, 9> SharedMMSCKeys(uint8_t mmsc) {
  constexpr KeyRule NO = KeyRule::None;
  constexpr OnChange U = OnChange::Update;
  return {{
      {"Nokia3510Compatible", GW_KEY_FIELD(Record, Nokia3510Compatible), KeyType::Bool, "Yes", NO, 0, 0, U, mmsc},
      {"ShortMMSNotification", GW_KEY_FIELD(Record, ShortMMSNotification), KeyType::Bool, "No", NO, 0, 0, U, mmsc},
      {"MMSNotificationHeaderMaxSize", GW_KEY_FIELD(Record, MMSNotificationHeaderMaxSize), KeyType::Num, "", NO, 0,
       0, U, mmsc},
      {"EMailAutoSmil", GW_KEY_FIELD(Record, EMailAutoSmil), KeyType::Bool, "Yes", NO, 0, 0, U, mmsc},
      {"EMailAutoSmilOldFormat", GW_KEY_FIELD(Record, EMailAutoSmilOldFormat), KeyType::Bool, "No", NO, 0, 0, U,
       mmsc},
      {"EMailAutoSmilParDurText", GW_KEY_FIELD(Record, EMailAutoSmilParDurText), KeyType::SmilTag, "3s", NO, 0, 0, U,
       mmsc},
      {"EMailAutoSmilParDurImage", GW_KEY_FIELD(Record, EMailAutoSmilParDurImage), KeyType::SmilTag, "5s", NO, 0, 0,
       U, mmsc},
      {"EMailAutoSmilParDurVideo", GW_KEY_FIELD(Record, EMailAutoSmilParDurVideo), KeyType::SmilTag, "11s", NO, 0, 0,
       U, mmsc},
      {"EMailAutoSmilHeader", GW_KEY_FIELD(Record, EMailAutoSmilHeader), KeyType::Text, "", KeyRule::UnescapeCRLF, 0,
       0, U, mmsc},
  }};
}

template <size_t A, size_t B>
constexpr std::array<KeySpec, A + B> JoinKeys(const std::array<KeySpec, A>& first,
                                              const std::array<KeySpec, B>& second) {
  std::array<KeySpec, A + B> all{};
  for (size_t i = 0; i < A; ++i) all[i] = first[i];
  for (size_t i = 0; i < B; ++i) all[A + i] = second[i];
  return all;
}

}  // namespace core
