// A stand-in for a run-time bound library, for the binder tests: exports the
// entry points of one library table less the one named by FAKE_OMIT. Every
// entry point returns 1; sqlSMSCMessageIdCloseAll counts its calls in
// fakeCloseAllCalls.

extern "C" {
int fakeCloseAllCalls = 0;
}

// One exported entry point; the FAKE_OMIT_<name> switches leave one out.
#define FAKE_ENTRY(name) \
  extern "C" __attribute__((visibility("default"))) int name() { return 1; }

#if defined(FAKE_SARVEK)
FAKE_ENTRY(sslInitSession)
FAKE_ENTRY(sslAcceptSession)
FAKE_ENTRY(sslFreeSession)
FAKE_ENTRY(sslSend)
FAKE_ENTRY(sslRecv)
FAKE_ENTRY(sslDataPending)
FAKE_ENTRY(sslInitLib)
FAKE_ENTRY(sslTermLib)
FAKE_ENTRY(sslServerCertExists)
FAKE_ENTRY(sslSignedCertExists)
#if !defined(FAKE_OMIT_sslGenerateCertificate)
FAKE_ENTRY(sslGenerateCertificate)
#endif
#endif

#if defined(FAKE_TOBRIN)
FAKE_ENTRY(sqlSMSCMessageIdGet2)
FAKE_ENTRY(sqlSMSCMessageIdAdd)
FAKE_ENTRY(sqlMMSCMigrateUserDB)
FAKE_ENTRY(sqlMMSCFindUserRecord)
FAKE_ENTRY(sqlMMSCFindAlias)
FAKE_ENTRY(sqlMMSCGetUserCount)
FAKE_ENTRY(sqlMMSCGetUserRecord)
FAKE_ENTRY(sqlMMSCDeleteUser)
FAKE_ENTRY(sqlMMSCAddUser)
FAKE_ENTRY(sqlMMSCAddOrModifyUser)
FAKE_ENTRY(sqlMMSCFindUserRecordNumber)
FAKE_ENTRY(sqlMMSCOpenUserDB)
FAKE_ENTRY(sqlMMSCCloseUserDB)
FAKE_ENTRY(sqlMMSLocalIDGet)
FAKE_ENTRY(sqlMMSLocalIDAdd)
FAKE_ENTRY(sqlMMSRemoteIDGet)
#if !defined(FAKE_OMIT_sqlMMSRemoteIDAdd)
FAKE_ENTRY(sqlMMSRemoteIDAdd)
#endif
FAKE_ENTRY(sqlSMSCMessageIdGetQuick)
extern "C" __attribute__((visibility("default"))) void sqlSMSCMessageIdCloseAll() { ++fakeCloseAllCalls; }
FAKE_ENTRY(sqlSMSCMessageIdAddBegin)
FAKE_ENTRY(sqlSMSCMessageIdAddEnd)
FAKE_ENTRY(sqlSMSCMessageIdYield)
#if !defined(FAKE_OMIT_sqlShortURLAdd)
FAKE_ENTRY(sqlShortURLAdd)
#endif
FAKE_ENTRY(sqlShortURLGet)
FAKE_ENTRY(sqlShortURLCleanUp)
FAKE_ENTRY(sqlTestDatabaseOK)
FAKE_ENTRY(sqlSARIDGet)
FAKE_ENTRY(sqlSARIDAdd)
FAKE_ENTRY(sqlSMSEMailTrackGet)
FAKE_ENTRY(sqlSMSEMailTrackAdd)
#endif

#if defined(FAKE_PLOMET)
FAKE_ENTRY(SMPPSetDebugMode)
FAKE_ENTRY(SMPPBind)
FAKE_ENTRY(SMPPSubmitMessage)
FAKE_ENTRY(SMPPUnbind)
FAKE_ENTRY(SMPPConnect)
FAKE_ENTRY(SMPPErrorText)
FAKE_ENTRY(SMPPEnquireLink)
FAKE_ENTRY(SMPPSetReceiveMessageCallback)
FAKE_ENTRY(SMPPYield)
FAKE_ENTRY(SMPPServerYield)
FAKE_ENTRY(SMPPServerWaitForLogin)
FAKE_ENTRY(SMPPServerAcceptLogin)
FAKE_ENTRY(SMPPServerRejectLogin)
FAKE_ENTRY(SMPPServerSetReceiveMessageCallback)
FAKE_ENTRY(SMPPServerEnquireLink)
FAKE_ENTRY(SMPPServerSubmitMessage)
FAKE_ENTRY(SMPPCheckLinkStatus)
#if !defined(FAKE_OMIT_SMPPReceiveFromAsyncQ)
FAKE_ENTRY(SMPPReceiveFromAsyncQ)
#endif
FAKE_ENTRY(SMPPSubmitMessageAsync)
#endif
