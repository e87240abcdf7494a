"""The Tilewright encoding service.

An FTP server (pyftpdlib) that turns uploaded bitmaps into the game client's
picture formats. Each account lands in its own folder. When a bitmap and then
its job descriptor (NAME.ini, section [Info]: BMPSize, TransparentColor, Type
0..3) have arrived, it encodes the bitmap with `tilewright-cli encode` and
leaves the finished file beside them: the descriptor's stem and the ending of
its kind (item, tile, tex, gump), scrambled with the service's key. A job that
cannot be encoded leaves no finished file; the descriptor's upload ends with a
550 reply that names the reason, and the log says so as well. The descriptor
is read and the bitmap judged by `tilewright-cli encode --job --check`, so the
service, the command line and the window read a descriptor by one grammar and
hold a bitmap to one set of limits.
"""
