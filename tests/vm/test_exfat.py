"""exFAT from a client's end: what people put on their sticks over the network."""

import ctypes
import hashlib
import os
import re
import subprocess
import time

from machine import LIMIT
from media import PATH, Filesystem
from servers import PASSWORD, KsmbdTest, SambaTest
from state import place_of
from vmtest import long_on

GIB = 1 << 30
PIECE = 1 << 20  # of what is written at once
SHARE = "CARD(A1)"
REFUSED = re.compile("NT_STATUS_(ACCESS_DENIED|MEDIA_WRITE_PROTECTED)")
NAMES = ("Grüße.txt", "価格 €.txt", "emoji 😀 👨‍👩‍👧.txt", "ÄÖÜß" * 60 + ".txt")  # the last has 244 characters


class Exfat:
    """What holds with any server."""

    configuration = "otherfs = exfat\nlabels = all\ndefaultuid = 5001\n"  # anna's

    def start_service(self):
        self.vm.run("sh /vm/load others")
        super().start_service()

    def plug_card(self, name="card", **options):
        """A stick with exFAT that is shared; returns its image."""
        image = self.plug(name, Filesystem("exfat", "CARD", **options), serial="CARD")
        self.wait_for_share(SHARE)
        self.assertEqual([mount.type for mount in self.vm.state().mounts], ["exfat"])
        return image

    def do(self, commands):
        """A client's commands, none of which may fail."""
        said = self.client(SHARE, commands)
        self.assertNotIn("NT_STATUS", said)
        return said

    def wait_for_success(self, commands):
        """A change closes the share, on a busy machine a while behind it: who is cut off asks again."""
        self.wait_until(f"a client does: {commands}", lambda _: "NT_STATUS" not in self.client(SHARE, commands))

    def wait_for_refusal(self, commands):
        """As refused counts what is said of rights, not that the client is cut off."""
        self.wait_until(f"a client may not: {commands}",
                        lambda _: REFUSED.search(self.client(SHARE, commands)) is not None)

    def content(self, name):
        with open(os.path.join(self.folder, name), "rb") as file:
            return file.read()

    def check(self, image):
        """What fsck makes of the partition."""
        with open(image, "rb") as disk, open(image + ".part", "wb") as part:
            disk.seek(1 << 20)
            while block := disk.read(1 << 20):
                part.write(block)
        done = subprocess.run(["fsck.exfat", "-n", image + ".part"], stdin=subprocess.DEVNULL, capture_output=True,
                              check=False, env={"PATH": PATH})
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def unmount(self):
        """Samba may need longer to close a share than the service waits: busy it stays, and is asked for again."""
        self.wait_until("unmounted", lambda state: self.is_told(state)
                        and self.tool("vyunmount sda1") == "unmount sda1 - success.\n")

    def test_names_of_all_the_world_are_written_listed_and_read(self):
        image = self.plug_card()
        self.local_file(100000)
        for name in NAMES:
            self.do(f'put to-put "{name}"')
        self.do('mkdir "Ordner ä"; cd "Ordner ä"; put to-put "ü 🎵.mp3"')
        said = self.do("ls")
        for name in (*NAMES, "Ordner ä"):
            self.assertIn(f"  {name} ", said)
        in_guest = self.vm.run(f"(cd {place_of('sda1')} && find . -type f)").splitlines()
        self.assertEqual(sorted(in_guest), sorted(f"./{name}" for name in (*NAMES, "Ordner ä/ü 🎵.mp3")))
        put = self.content("to-put")
        for name in NAMES:
            self.do(f'get "{name}" got')
            self.assertEqual(self.content("got"), put)
        self.do(f'get "{NAMES[0].upper().replace("SSE", "ßE").replace("TXT", "txt")}" got')  # it knows no case
        self.do(f'rename "{NAMES[0]}" "{NAMES[2]} 2"; del "{NAMES[1]}"')
        said = self.do("ls")
        for name, there in ((NAMES[0], False), (NAMES[1], False), (f"{NAMES[2]} 2", True)):
            self.assertEqual(f"  {name} " in said, there, name)
        self.unmount()
        self.vm.pull("card")
        self.check(image)

    def open_at(self, name, at):
        """Opens a file in the middle, by the library that file managers use; smbclient writes whole files only."""
        library = ctypes.CDLL("libsmbclient.so.0", use_errno=True)
        library.smbc_lseek.restype = library.smbc_write.restype = library.smbc_read.restype = ctypes.c_ssize_t
        # Connected anew: what is connected since before the share was closed has lost it.
        library.smbc_new_context.restype = library.smbc_init_context.restype = ctypes.c_void_p
        context = ctypes.c_void_p(library.smbc_new_context())
        self.login = ctypes.CFUNCTYPE(None)(lambda: None)  # it is in the address
        library.smbc_setFunctionAuthData(context, self.login)
        self.assertTrue(library.smbc_init_context(context))
        library.smbc_set_context(context)
        address = f"smb://anna:{PASSWORD}@127.0.0.1:{self.port}/{SHARE}/{name}"
        file = library.smbc_open(address.encode(), os.O_RDWR, 0)
        self.assertGreaterEqual(file, 0, os.strerror(ctypes.get_errno()))
        self.assertEqual(library.smbc_lseek(file, ctypes.c_int64(at), os.SEEK_SET), at)
        return library, file

    def write_end(self, at, end):
        library, file = self.open_at("film.mkv", at)
        for part in range(0, len(end), PIECE):
            self.assertEqual(library.smbc_write(file, end[part:part + PIECE], ctypes.c_size_t(PIECE)), PIECE)
        self.assertEqual(library.smbc_close(file), 0)

    def assert_end(self, at, end):
        """Of a file that is longer by this than `at`: a client reads it, and it is on the medium."""
        library, file = self.open_at("film.mkv", at)
        found, piece = bytearray(), ctypes.create_string_buffer(PIECE)
        while (count := library.smbc_read(file, piece, ctypes.c_size_t(PIECE))) > 0:
            found += piece.raw[:count]
        self.assertEqual((count, library.smbc_close(file)), (0, 0))
        self.assertEqual(hashlib.md5(found).hexdigest(), hashlib.md5(end).hexdigest())
        self.assertEqual(self.vm.run(f"dd if={place_of('sda1')}/film.mkv bs=1M skip={at >> 20} 2>/dev/null | md5sum"),
                         hashlib.md5(end).hexdigest() + "  -\n")

    def test_a_film_grows_beyond_four_gibibytes(self):
        """A client goes on with a file of almost that size, as after a copy that was cut off."""
        begun, size = 4 * GIB - (8 << 20), 4 * GIB + (8 << 20)
        image = self.plug_card(size=4200, zeros=("film.mkv", begun))
        end = os.urandom(size - begun)
        self.write_end(begun, end)
        self.assertEqual(self.vm.run(f"stat -c %s {place_of('sda1')}/film.mkv"), f"{size}\n")
        self.assertIn(f" {size} ", self.do("ls film.mkv"))
        self.unmount()
        self.vm.run("vymount sda1")
        self.wait_for_share(SHARE)
        self.assert_end(begun, end)
        self.unmount()
        self.vm.pull("card")
        self.check(image)

    @long_on("server")
    def test_a_film_of_more_than_four_gibibytes_is_copied(self):
        size = 4 * GIB + (8 << 20)
        image = self.plug_card(size=4200)
        film = os.path.join(self.folder, "film")
        end = os.urandom(16 << 20)
        with open(film, "wb") as file:
            file.seek(size - len(end))
            file.write(end)
        begin = time.monotonic()
        self.patience = self.answer = 3000  # the medium is slow, and the guest's memory soon full
        self.do("put film film.mkv")
        self.note(f"{size} bytes copied in {time.monotonic() - begin:.0f} s")
        self.assertIn(f" {size} ", self.do("ls film.mkv"))
        self.assert_end(size - len(end), end)
        self.unmount()
        self.vm.pull("card")
        self.check(image)

    def test_what_is_for_reading_only_is_not_written(self):
        self.plug_card()
        self.local_file(1000)
        self.do("put to-put kept")
        self.vm.run("vyhotplugctl set sda1 read-only=yes")
        self.wait_for_refusal("put to-put probe")
        self.vm.run(f"rm -f {place_of('sda1')}/probe")
        self.wait_for_refusal("put to-put new")
        self.wait_for_refusal("del kept")
        self.wait_for_success("get kept got")
        self.assertEqual(self.content("got"), self.content("to-put"))
        self.assertEqual(self.vm.run(f"ls {place_of('sda1')}"), "kept\n")
        self.vm.run("vyhotplugctl set sda1 read-only=no")
        self.wait_for_success("put to-put new")
        self.wait_for_success("del kept")
        self.assertEqual(self.vm.run(f"ls {place_of('sda1')}"), "new\n")

    def test_a_stick_that_is_pulled_while_a_client_writes(self):
        before = self.vm.state()
        image = self.plug_card()
        self.local_file(1000)
        self.do('put to-put "Grüße.txt"')
        self.vm.run("sync")
        copy = self.copy_in_background(SHARE)
        self.wait_until("the copy has begun", lambda _: self.vm.attempt(f"[ -s {place_of('sda1')}/big ]")[0] == 0)
        self.vm.pull("card")
        self.wait_until("all is gone", lambda state: not state.mounts and not state.places and not state.nodes)
        self.assertNotEqual(copy.wait(LIMIT), 0)
        self.assertIn("NT_STATUS", self.client(SHARE, "ls"))
        self.vm.plug("again", image, serial="CARD")
        self.wait_for_share(SHARE)
        self.local_file(2000)
        self.do('put to-put "später.txt"; get "später.txt" got')
        self.assertEqual(self.content("got"), self.content("to-put"))
        self.assertIn("Grüße.txt", self.do("ls"))
        self.assertEqual([process["pid"] for process in self.vm.state().of("vyhotplugd")],
                         [process["pid"] for process in before.of("vyhotplugd")])


class ExfatByKsmbd(Exfat, KsmbdTest):
    pass


class ExfatBySamba(Exfat, SambaTest):
    pass
