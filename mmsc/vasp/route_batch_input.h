// route_batch_input: what every outbound route's request builder is given
// of one batch (MM7 and its dialects, MM4, EAIF): the route's settings,
// the per-request keys, the queued PDU and the batch's addresses.
//
// Contract:
//  - A plain record; pdu points into the batch, which outlives the build.
//  - FillRouteBatchInput (route_thread.h) fills it the same way for every
//    kind, so the builders stay pure functions of their input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/core/vasp_route_settings.h"

namespace mmsc {

struct RouteBatchInput {
  const VASPRouteSettings* settings = nullptr;
  VASPRequestSettings request{};  // the per-request keys, read now
  const uint8_t* pdu = nullptr;
  size_t pduSize = 0;
  uint8_t messageType = 0x80;
  std::string messageId;                      // the record's MessageID
  std::string sender;                         // the record's sender
  std::vector<std::string> recipients;        // this batch, without routing suffix
  std::vector<std::string> headerRecipients;  // "TO:", "CC:", "BCC:" of the PDU
  bool enableReadReceipt = true;              // [MMSC] EnableReadReceipt
  std::string defaultSubject = "Multimedia Message";
};

}  // namespace mmsc
