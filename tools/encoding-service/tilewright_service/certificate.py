"""The self-signed certificate of --make-cert."""

import ipaddress
import os

from .accounts import private_file_problem

# The names --make-cert gives the certificate and its key in its folder.
CERT_FILE = "service-cert.pem"
KEY_FILE = "service-key.pem"


def make_certificate(folder):
    """A self-signed certificate for localhost and 127.0.0.1 in folder, made
    once: a certificate and key already there are kept when the service's user
    owns them (and the folder) and the key is private, else ValueError says
    why. The key is written readable by its owner only. Returns the certificate's SHA-256 fingerprint."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    cert_path = os.path.join(folder, CERT_FILE)
    key_path = os.path.join(folder, KEY_FILE)
    have_cert, have_key = os.path.exists(cert_path), os.path.exists(key_path)
    if have_cert != have_key:
        raise ValueError("%s is there without %s; remove it or give both to --tls-cert and --tls-key"
                         % ((cert_path, key_path) if have_cert else (key_path, cert_path)))
    if not have_cert:
        os.makedirs(folder, mode=0o700, exist_ok=True)
        if os.lstat(folder).st_uid != os.geteuid():
            raise ValueError("%s is owned by another user (uid %d), who could replace the pair made in it; give a "
                             "folder of the service's own" % (folder, os.lstat(folder).st_uid))
        key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost"),
                          x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Tilewright encoding service")])
        now = datetime.datetime.now(datetime.timezone.utc)
        certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                       .public_key(key.public_key()).serial_number(x509.random_serial_number())
                       .not_valid_before(now - datetime.timedelta(days=1))
                       .not_valid_after(now + datetime.timedelta(days=3650))
                       .add_extension(x509.SubjectAlternativeName(
                           [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
                       .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                       .sign(key, hashes.SHA256()))
        key_bytes = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption())
        # O_EXCL: a key that appeared meanwhile is never overwritten.
        with os.fdopen(os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as out:
            out.write(key_bytes)
        partial = cert_path + ".part"
        with open(partial, "wb") as out:
            out.write(certificate.public_bytes(serialization.Encoding.PEM))
        os.replace(partial, cert_path)
    else:
        # A pair that was there is kept only when it is the service's user's
        # own and its key is private: another user who made it first holds
        # the key (or can read it) and could pass for the service.
        me = os.geteuid()
        for path in (folder, cert_path, key_path):
            info = os.lstat(path)
            if info.st_uid != me:
                raise ValueError("%s is owned by another user (uid %d), who may hold its key; remove the folder "
                                 "and make the pair again, in a folder of the service's own" % (path, info.st_uid))
        problem = private_file_problem(key_path)
        if problem:
            raise ValueError(problem + ", or remove the pair and make it again")
    with open(cert_path, "rb") as f:
        certificate = x509.load_pem_x509_certificate(f.read())
    return certificate.fingerprint(hashes.SHA256()).hex(":").upper()
