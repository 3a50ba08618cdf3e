#!/bin/sh
# Regenerates the test PKI of the TLS tests (run from this folder). Every certificate but the
# expired one is valid for 100 years.
set -e
days=36500
cat > ext.cnf <<'X'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[leaf]
basicConstraints=CA:FALSE
subjectAltName=DNS:localhost,IP:127.0.0.1
[wrong]
basicConstraints=CA:FALSE
subjectAltName=DNS:other.example
[client]
basicConstraints=CA:FALSE
extendedKeyUsage=clientAuth
[clientcrit]
basicConstraints=CA:FALSE
extendedKeyUsage=clientAuth
1.3.6.1.4.1.55555.9=critical,ASN1:NULL
X
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj "/CN=Dispatchery Test CA" \
    -days $days -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
sign() { # name keyargs subject section [extra x509 args]
    name=$1; shift; keyargs=$1; shift; subj=$1; shift; sect=$1; shift
    openssl req -new -newkey $keyargs -nodes -keyout $name.key -out $name.csr -subj "$subj"
    openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem \
        -extfile ext.cnf -extensions $sect "$@"
    rm -f $name.csr
}
sign server-rsa rsa:2048 /CN=localhost leaf -days $days
sign server-ec256 "ec -pkeyopt ec_paramgen_curve:P-256" /CN=localhost leaf -days $days
sign server-ec384 "ec -pkeyopt ec_paramgen_curve:P-384" /CN=localhost leaf -days $days
sign server-ed25519 ed25519 /CN=localhost leaf -days $days
# An RSA key restricted to PSS signatures (its certificate names id-RSASSA-PSS).
sign server-rsapss "rsa-pss -pkeyopt rsa_keygen_bits:2048" /CN=localhost leaf -days $days
sign server-wrongname rsa:2048 /CN=other.example wrong -days $days
sign client rsa:2048 "/CN=Dispatchery Test Client" client -days $days
# A client certificate with a critical extension no verifier knows.
sign client-critical rsa:2048 "/CN=Dispatchery Test Client" clientcrit -days $days
sign client-ec256 "ec -pkeyopt ec_paramgen_curve:P-256" "/CN=Dispatchery Test EC Client" client -days $days
# Expired: valid for one day in 2020 (x509 -req takes no start date, so sign through "ca").
openssl req -new -newkey rsa:2048 -nodes -keyout server-expired.key -out server-expired.csr -subj /CN=localhost
mkdir -p cadb && : > cadb/index.txt && echo 1000 > cadb/serial
cat > ca.cnf <<'X'
[ca]
default_ca=test
[test]
dir=cadb
database=cadb/index.txt
serial=cadb/serial
new_certs_dir=cadb
default_md=sha256
policy=any
copy_extensions=none
[any]
commonName=supplied
[leaf]
basicConstraints=CA:FALSE
subjectAltName=DNS:localhost,IP:127.0.0.1
X
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in server-expired.csr -out server-expired.pem \
    -startdate 20200101000000Z -enddate 20200102000000Z -extensions leaf -notext
rm -rf cadb ca.cnf server-expired.csr
# Self-signed, not in any trusted store.
openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.pem -subj /CN=localhost \
    -days $days -addext subjectAltName=DNS:localhost,IP:127.0.0.1
rm -f ext.cnf ca.srl
