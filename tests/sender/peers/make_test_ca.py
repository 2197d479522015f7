#!/usr/bin/python3
"""Makes a throwaway certificate authority and the server certificates of the TLS tests.

    make_test_ca.py FOLDER

Writes ca.pem (the authority the tests trust), and NAME.pem / NAME.key for each server
certificate: good (localhost and 127.0.0.1), expired, notyet (not valid yet), wronghost
(names wrong.example only), otherip (names 127.0.0.2 only), dnsonly (names localhost,
no address), selfsigned (signed by itself), otherca (signed by an authority nobody trusts).
"""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def key():
    return ec.generate_private_key(ec.SECP256R1())


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def authority(common):
    k = key()
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(name(common)).issuer_name(name(common))
            .public_key(k.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                         False), critical=True)
            .sign(k, hashes.SHA256()))
    return k, cert


def server(issuer_key, issuer_cert, hosts, before, after):
    k = key()
    sans = []
    for h in hosts:
        try:
            sans.append(x509.IPAddress(ipaddress.ip_address(h)))
        except ValueError:
            sans.append(x509.DNSName(h))
    builder = (x509.CertificateBuilder()
               .subject_name(name(hosts[0]))
               .public_key(k.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(before).not_valid_after(after)
               .add_extension(x509.SubjectAlternativeName(sans), critical=False)
               .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True))
    if issuer_key is None:  # self-signed
        issuer_key, subject = k, name(hosts[0])
    else:
        subject = issuer_cert.subject
    return k, builder.issuer_name(subject).sign(issuer_key, hashes.SHA256())


def write(folder, base, k, cert):
    with open(os.path.join(folder, base + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    if k is not None:
        with open(os.path.join(folder, base + ".key"), "wb") as f:
            f.write(k.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))


def main():
    folder = sys.argv[1]
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    ca_key, ca = authority("Quillet test CA")
    other_key, other = authority("Quillet other CA")
    write(folder, "ca", None, ca)
    good = ["localhost", "127.0.0.1"]
    cases = {
        "good": (ca_key, ca, good, now - day, now + 30 * day),
        "expired": (ca_key, ca, good, now - 30 * day, now - day),
        "notyet": (ca_key, ca, good, now + day, now + 30 * day),
        "wronghost": (ca_key, ca, ["wrong.example"], now - day, now + 30 * day),
        "otherip": (ca_key, ca, ["127.0.0.2"], now - day, now + 30 * day),
        "dnsonly": (ca_key, ca, ["localhost"], now - day, now + 30 * day),
        "selfsigned": (None, None, good, now - day, now + 30 * day),
        "otherca": (other_key, other, good, now - day, now + 30 * day),
    }
    for base, (ik, ic, hosts, before, after) in cases.items():
        k, cert = server(ik, ic, hosts, before, after)
        write(folder, base, k, cert)


main()
