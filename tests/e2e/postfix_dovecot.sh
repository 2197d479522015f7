#!/bin/sh
# A private Postfix with Dovecot SASL on 127.0.0.1, for the submission test. Needs root
# (Postfix's daemons change to the postfix user); uses no systemd, no syslog and nothing
# of /etc/postfix but its program paths.
#
#     postfix_dovecot.sh start DIR SUBMISSION_PORT RELAY_PORT USER PASSWORD CERT KEY
#     postfix_dovecot.sh stop DIR
#
# start: submission on 127.0.0.1:SUBMISSION_PORT with STARTTLS required (CERT, KEY), AUTH
# through Dovecot (one user, USER / PASSWORD) and only over TLS, relaying every accepted
# message to 127.0.0.1:RELAY_PORT. Postfix logs to DIR/postfix.log, Dovecot to
# DIR/dovecot.log. stop: ends both, by their pid files.
set -eu
command=$1
T=$2
if [ "$command" = stop ]; then
    postfix -c "$T/conf" stop >/dev/null 2>&1 || true
    if [ -f "$T/dovecot/run/master.pid" ]; then
        pid=$(cat "$T/dovecot/run/master.pid")
        kill "$pid" 2>/dev/null || true
        # Up to 5 s for it to go, so that the caller may remove DIR.
        tries=0
        while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
    fi
    exit 0
fi
port=$3 relay=$4 user=$5 password=$6 cert=$7 key=$8
chmod 755 "$T"
mkdir -p "$T/conf" "$T/spool" "$T/data" "$T/dovecot/run" "$T/dovecot/state" "$T/tls"
cp "$cert" "$T/tls/cert.pem"
cp "$key" "$T/tls/key.pem"
chmod 644 "$T/tls/cert.pem"
chmod 600 "$T/tls/key.pem"
printf '%s:{PLAIN}%s\n' "$user" "$password" > "$T/dovecot/users"
# Read by Dovecot's auth process, which runs as the dovecot user.
chown root:dovecot "$T/dovecot/users"
chmod 640 "$T/dovecot/users"

cat > "$T/dovecot/dovecot.conf" <<CONF
base_dir = $T/dovecot/run
state_dir = $T/dovecot/state
log_path = $T/dovecot.log
protocols =
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $T/dovecot/users
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$T/dovecot
}
service auth {
  unix_listener $T/spool/private/auth {
    mode = 0660
    user = postfix
    group = postfix
  }
}
service anvil {
  chroot =
}
service stats {
  chroot =
}
CONF

cat > "$T/conf/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $T/spool
data_directory = $T/data
mail_owner = postfix
setgid_group = postdrop
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = quillet-e2e.localdomain
mydestination =
relayhost = [127.0.0.1]:$relay
smtp_tls_security_level = none
maillog_file = /dev/stdout
alias_maps =
alias_database =
CONF
cat > "$T/conf/master.cf" <<CONF
127.0.0.1:$port inet n - n - - smtpd
  -o syslog_name=postfix/submission
  -o smtpd_tls_security_level=encrypt
  -o smtpd_tls_cert_file=$T/tls/cert.pem
  -o smtpd_tls_key_file=$T/tls/key.pem
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_sasl_type=dovecot
  -o smtpd_sasl_path=private/auth
  -o smtpd_tls_auth_only=yes
  -o smtpd_client_restrictions=permit_sasl_authenticated,reject
  -o smtpd_recipient_restrictions=permit_sasl_authenticated,reject
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
CONF

# The queue folders as postfix-files has them, made here because "postfix check" logs its
# complaints to syslog only.
cd "$T/spool"
for d in pid incoming active deferred defer bounce corrupt flush hold saved trace private \
        public maildrop; do
    mkdir -p "$d"
done
chown root pid
chown postfix incoming active deferred defer bounce corrupt flush hold saved trace private
chmod 700 incoming active deferred defer bounce corrupt flush hold saved trace
chmod 700 private
chown postfix:postdrop public maildrop
chmod 710 public
chmod 730 maildrop
chown postfix "$T/data"

dovecot -c "$T/dovecot/dovecot.conf" </dev/null >/dev/null 2>&1
# In the foreground, logging to its standard output: no syslog is needed. setsid takes it
# out of the caller's process group.
setsid postfix -c "$T/conf" start-fg </dev/null >"$T/postfix.log" 2>&1 &
# Up to 10 s for the submission port and Dovecot's socket.
tries=0
until [ -S "$T/spool/private/auth" ] &&
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then
        echo "Postfix or Dovecot did not start" >&2
        cat "$T/postfix.log" "$T/dovecot.log" >&2 2>/dev/null || true
        exit 1
    fi
    sleep 0.1
done
