// dravon: the MMS centre's store library as both programs link it.
//
// Contract:
//  - IsMMSCServiceInstalled: non-zero when the program "mmsc" lies in the
//    program folder (GetRealProgramDirectory) as an executable file.
//  - IsMMSCServiceActive: non-zero while a live process holds mmsc's
//    single-instance lock on its shared status area "/ORVO_MMSC_ShMem"
//    (SharedAreaIsHeld, with the instance suffix).
//  - Service-provider files: the inbound accounts are the folders
//    VASPIN/<account>/ that hold a VASP.INI, the outbound routes the folders
//    VASPOUT/<route>/ that hold one, both under the VASP configuration root
//    ([MMSC] VASPConfigDir of MMSC.INI with '/' added, default the program
//    data folder). Names are compared and sorted without regard to case;
//    names beginning with '.' are never listed.
//  - VASPOpenUserFile / VASPOutOpenUserFile list the folder once into the
//    caller's VASPUserFile (non-zero when the folder could be read; an
//    empty folder opens with no records). VASPGetUserRecord /
//    VASPOutGetUserRecord fill the 512-byte record of index 0, 1, ... in
//    name order and answer 0 past the last. The Close calls forget the
//    listing. A file record belongs to one thread at a time; the calls keep
//    no other state, so any thread may use its own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr unsigned kDravonGenericRead = 0x80000000u;

// One account or route: the name, NUL-terminated, begins the record.
struct VASPUserRecord {
  char name[256];
  uint8_t reserved[256];
};
static_assert(sizeof(VASPUserRecord) == 512);

struct VASPUserFile {
  std::vector<std::string> names;
  bool open = false;
};

int IsMMSCServiceInstalled();
int IsMMSCServiceActive();

int VASPOpenUserFile(VASPUserFile& file, unsigned access);
int VASPGetUserRecord(VASPUserFile& file, unsigned index, VASPUserRecord& record);
void VASPCloseUserFile(VASPUserFile& file);

int VASPOutOpenUserFile(VASPUserFile& file, unsigned access);
int VASPOutGetUserRecord(VASPUserFile& file, unsigned index, VASPUserRecord& record);
void VASPOutCloseUserFile(VASPUserFile& file);
