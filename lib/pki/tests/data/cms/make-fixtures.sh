#!/bin/sh
# Writes the CMS fixtures of the tests with openssl (run in this folder; the golden result files
# are written by the tests' own verification and checked by hand). Keys here are test keys only.
set -e
cat > ext.cnf <<'END'
[signer]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment
extendedKeyUsage=emailProtection
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
END
openssl req -x509 -new -newkey rsa:2048 -nodes -keyout root.key -subj '/O=Cms Fixture/CN=Cms Fixture Root' \
  -days 36500 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -addext subjectKeyIdentifier=hash -out root.pem
openssl req -new -newkey rsa:2048 -nodes -keyout signer.key -subj '/CN=Cms Fixture Signer' -out signer.csr
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -extfile ext.cnf -extensions signer -set_serial 0x0102 \
  -days 36500 -out signer.pem
printf 'Fixture content.\r\n' > content.txt
openssl cms -sign -binary -nodetach -in content.txt -signer signer.pem -inkey signer.key -md sha256 -outform DER \
  -out signed-attached.p7m
openssl cms -sign -binary -in content.txt -signer signer.pem -inkey signer.key -md sha384 -keyid \
  -keyopt rsa_padding_mode:pss -outform DER -out signed-detached-pss.p7s
openssl cms -encrypt -binary -in content.txt -aes128 -outform DER -out enveloped-aes128.p7m signer.pem
cat signer.pem signer.key > signer-with-key.pem
rm -f ext.cnf signer.csr root.key root.srl signer.key
