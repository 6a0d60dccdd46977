# A test certificate authority for the support tests, and a server certificate from it.
#   test_ca_make DIR NAME TAG   DIR/NAME-ca.crt, DIR/NAME-server.crt and DIR/NAME-server.key
#                               (TAG goes into the CA's name)
# The tests make the system trust such a CA for a while (wine's crypt32 reads the system
# bundle), and a run killed before its clean-up leaves it trusted. So the CA may only vouch
# for localhost and 127.0.0.1 (X.509 name constraints, which OpenSSL and crypt32 enforce),
# and its key is deleted as soon as it has signed the one server certificate: a CA left
# behind can vouch for no other name and sign nothing more.
# Sourced by support_wine.sh and support_gui_wine.sh.

test_ca_make() {
  local dir=$1 name=$2 tag=$3
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=ORV Kelvane test CA $tag" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255" \
    -keyout "$dir/$name-ca.key" -out "$dir/$name-ca.crt" 2>/dev/null || return 1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$dir/$name-server.key" -out "$dir/$name-server.csr" 2>/dev/null || return 1
  printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" >"$dir/$name-ext.cnf"
  local signed=0
  openssl x509 -req -days 2 -in "$dir/$name-server.csr" -CA "$dir/$name-ca.crt" -CAkey "$dir/$name-ca.key" \
    -CAcreateserial -extfile "$dir/$name-ext.cnf" -out "$dir/$name-server.crt" 2>/dev/null || signed=1
  rm -f "$dir/$name-ca.key"
  return "$signed"
}
