#!/bin/sh
# Regenerates the client-certificate chain fixtures (run from this folder): a root, an
# intermediate, and RSA and P-256 leaves issued by the intermediate, each leaf also as PEM with
# its key and as a PKCS #12 file (password "chain12") holding the leaf, its key and the issuers.
set -e
days=36500
cat > ext.cnf <<'X'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[client]
basicConstraints=CA:FALSE
extendedKeyUsage=clientAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
X
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -subj "/CN=Chain Test Root" \
    -days $days -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout inter.key -out inter.csr \
    -subj "/CN=Chain Test Intermediate"
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 0x1201 -days $days -out inter.pem \
    -extfile ext.cnf -extensions ca
leaf() { # name keyargs subject serial
    openssl req -new -newkey $2 -nodes -keyout $1.key -out $1.csr -subj "$3"
    openssl x509 -req -in $1.csr -CA inter.pem -CAkey inter.key -set_serial $4 -days $days -out $1.pem \
        -extfile ext.cnf -extensions client
    cat $1.pem $1.key > $1-withkey.pem
    cat root.pem inter.pem > issuers.pem
    openssl pkcs12 -export -in $1.pem -inkey $1.key -certfile issuers.pem -name "$3" \
        -passout pass:chain12 -out $1.p12
    rm -f $1.csr issuers.pem
}
leaf leaf-rsa rsa:2048 "/CN=Chain Test RSA Client" 0x2301
leaf leaf-ec "ec -pkeyopt ec_paramgen_curve:P-256" "/CN=Chain Test EC Client" 0x2302
# A key that belongs to no certificate here.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out stranger.key
rm -f ext.cnf root.key inter.key inter.csr
