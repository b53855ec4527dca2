// The ssh target: writes the certificate chain and the private key on a remote host over SSH,
// through SFTP when the server offers it and through shell commands otherwise, with an optional
// remote command before and after.
//
// Host keys are always verified against a known-hosts file (QUILLON_KNOWN_HOSTS, else the setting
// known_hosts, else ~/.ssh/known_hosts): an unknown host is refused with a hint how to record its
// key, and a changed key is refused outright. Nothing is ever recorded on the operator's behalf.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"
#include "log/logger.h"

namespace quillon::deploy {

// The connection settings of the credential record; JSON keys match in any letter case.
struct SSHConfig {
  std::string user;
  std::string password;     // login password, or the private key's passphrase
  std::string private_key;  // "key": PEM or OpenSSH text
  std::string host;         // name, IPv4 or IPv6 address without brackets
  core::Json port;          // a number, a text, or anything else for 22
  std::string mode;         // "password", or any other non-empty value for key login
};

// Decodes the credential configuration; a text field of another JSON type fails.
core::Result<SSHConfig> DecodeSSHConfig(std::string_view json_text);

struct RemoteFile {
  std::string path;  // remote path, "/" separated, used as configured
  std::string content;
  int mode = 0644;  // permissions of a newly created file (an existing file keeps its own)
};

// Target operation for "ssh": certificate, provider_id, keyPath, certPath, beforeCmd, afterCmd
// and the SSHConfig of the credential record. Errors of the transfer read "SSH 部署失败: ...".
core::Status DeploySSH(TargetConfig& config, log::Logger& logger);

// Connects, runs `before_cmd`, writes the files in order, runs `after_cmd`, disconnects. Connecting
// may take 30 s, each remote command cmd_timeout and the whole of it ssh_timeout; past a limit it
// fails with "... timed out after ...", and a command is signalled to end.
core::Status WriteMultipleFilesViaSSH(const std::vector<RemoteFile>& files,
                                      const std::string& before_cmd, const std::string& after_cmd,
                                      log::Logger& logger, const SSHConfig& settings);

// The known-hosts file host keys are checked against.
std::string KnownHostsFile();

// A text as one word of a POSIX shell, taken literally: single quotes, "'" as '\''.
std::string ShellQuote(std::string_view text);

}  // namespace quillon::deploy
