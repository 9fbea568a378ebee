// What the route and e-mail delivery tests share: a data folder of their
// own (the store tests' fixture) and one call of DeliverMMSMessage with a
// fresh message id.
#pragma once
#include <string>
#include <vector>

#include "mmsc/delivery/deliver.h"
#include "mmsc/store/store_id.h"
#include "tests/mmsc_store/store_fixture.h"

namespace storetest {

inline constexpr const char* kRouteIni = "[MMSC]\r\nHostName=mmsc.example\r\nNokia3510Compatible=No\r\n";

class RouteDeliveryTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    Ini(kRouteIni);
    SetNow(2024, 1, 31, 7, 10);
  }
  bool Deliver(const std::string& pdu, std::vector<std::string> entries, const std::string& sender = "+4790000001",
               const std::string& account = "") {
    Prepare(pdu, std::move(entries), sender, account);
    return mmsc::DeliverMMSMessage(d_);
  }
  // The delivery record Deliver hands over, with a fresh message id.
  void Prepare(const std::string& pdu, std::vector<std::string> entries, const std::string& sender = "+4790000001",
               const std::string& account = "") {
    list_ = std::move(entries);
    d_ = mmsc::MMSDelivery{};
    d_.recipients = &list_;
    d_.account = account.empty() ? sender : account;
    d_.sender = sender;
    d_.source = "127.0.0.1";
    d_.submittedBy = "LocalSystem";
    mmsc::MMSCMessageId id = mmsc::NewMMSCMessageId();
    d_.messageNumber = id.number;
    d_.localId = id.localId;
    d_.referencedId = id.localId + "@mmsc.example";
    pdu_ = pdu;
    d_.pdu = U(pdu_);
    d_.pduSize = pdu_.size();
  }
  std::vector<std::string> list_;
  mmsc::MMSDelivery d_;
  std::string pdu_;
};

}  // namespace storetest
