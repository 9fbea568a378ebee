// admin_commands: the programs an operator configures under
// [AdminCommands] of KORVEL.INI (name=program), run by /ADMIN/<name>.
//
// Contract:
//  - FindAdminCommand(name): the program of a non-empty entry (at most 499
//    characters), or empty. A name holding '=', '[', ']' or a control
//    character is no entry.
//  - RunAdminCommand(req, program): a program beginning with '/' is taken
//    as it stands; any other is relative to the program folder and must
//    resolve (symbolic links followed) inside it. A missing program answers
//    "404 Not Found". The argument vector is the program followed by the
//    request's CmdLine parameter (at most 1023 characters) split as the
//    2-way commands split theirs (SplitCommandLine, twoway_command.h:
//    blanks separate, double quotes group, a backslash escapes a quote);
//    a CmdLine with control characters answers
//    "400 Bad Request" and nothing runs. No shell is involved.
//    Standard input is the StdIn parameter written to a temporary file
//    (else nothing); standard output and error go to one temporary file in
//    the private data folder. The program may run 60 seconds; then its
//    process group is killed and what it wrote so far is the answer. The
//    reply is 200 with the output's type sniffed from its first 1024 bytes
//    (application/xhtml+xml, text/html, text/xml, else text/plain), sent
//    while the client stays connected. Failures answer "500 Internal
//    Command Error 1/2/3" as the design numbers them. Temporary files are
//    removed.
#pragma once
#include <string>
#include <vector>

namespace gw {

struct AdminRequest;

std::string FindAdminCommand(const std::string& name);
void RunAdminCommand(AdminRequest& req, const std::string& program);

}  // namespace gw
