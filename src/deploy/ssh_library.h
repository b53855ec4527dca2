// libssh, loaded the first time the ssh target connects. Only that target needs it, and mapping
// libssh with the Kerberos and crypto libraries it depends on at every start would slow down
// every other command.
#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include "core/result.h"

namespace quillon::deploy {

// The functions the ssh target calls, each under its own name.
#define QUILLON_SSH_FUNCTIONS(X)     \
  X(ssh_channel_close)               \
  X(ssh_channel_free)                \
  X(ssh_channel_get_exit_status)     \
  X(ssh_channel_is_closed)           \
  X(ssh_channel_is_eof)              \
  X(ssh_channel_new)                 \
  X(ssh_channel_open_session)        \
  X(ssh_channel_read)                \
  X(ssh_channel_read_nonblocking)    \
  X(ssh_channel_read_timeout)        \
  X(ssh_channel_request_exec)        \
  X(ssh_channel_request_send_signal) \
  X(ssh_channel_send_eof)            \
  X(ssh_channel_write)               \
  X(ssh_clean_pubkey_hash)           \
  X(ssh_connect)                     \
  X(ssh_disconnect)                  \
  X(ssh_free)                        \
  X(ssh_get_error)                   \
  X(ssh_get_fd)                      \
  X(ssh_get_fingerprint_hash)        \
  X(ssh_get_publickey_hash)          \
  X(ssh_get_server_publickey)        \
  X(ssh_key_free)                    \
  X(ssh_new)                         \
  X(ssh_options_set)                 \
  X(ssh_pki_import_privkey_base64)   \
  X(ssh_session_is_known_server)     \
  X(ssh_string_free_char)            \
  X(ssh_userauth_password)           \
  X(ssh_userauth_publickey)          \
  X(sftp_attributes_free)            \
  X(sftp_canonicalize_path)          \
  X(sftp_chmod)                      \
  X(sftp_chown)                      \
  X(sftp_close)                      \
  X(sftp_extension_supported)        \
  X(sftp_free)                       \
  X(sftp_fsync)                      \
  X(sftp_init)                       \
  X(sftp_lstat)                      \
  X(sftp_mkdir)                      \
  X(sftp_new)                        \
  X(sftp_open)                       \
  X(sftp_rename)                     \
  X(sftp_stat)                       \
  X(sftp_unlink)                     \
  X(sftp_write)

struct SshLibrary {
#define QUILLON_SSH_MEMBER(name) decltype(&::name) name;
  QUILLON_SSH_FUNCTIONS(QUILLON_SSH_MEMBER)
#undef QUILLON_SSH_MEMBER
};

// Loads libssh (which initialises itself), once per process; later calls return the same table
// (or the same error).
core::Result<const SshLibrary*> LoadSsh();

}  // namespace quillon::deploy
