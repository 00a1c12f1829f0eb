"""Whole runs that convert: images served under another format's extension,
and JPEGs whose EXIF orientation turns the picture."""

import struct
import subprocess

from conftest import (
    ALL_DONE, STARTED, UNEXPECTED, messages, run_config, series_folders)

CONVERT = "/usr/bin/convert"
CWEBP = "/usr/bin/cwebp"


def make_image(tmp_path, name, size, fmt):
    """A gradient of `size` ("WxH") in `fmt` (png, gif, jpg, webp), as bytes."""
    png = tmp_path / f"{name}.png"
    subprocess.run([CONVERT, "-size", size, "gradient:orange-navy", str(png)], check=True)
    if fmt == "png":
        return png.read_bytes()
    out = tmp_path / f"{name}.{fmt}"
    if fmt == "webp":
        subprocess.run([CWEBP, "-quiet", str(png), "-o", str(out)], check=True)
    else:
        subprocess.run([CONVERT, str(png), str(out)], check=True)
    return out.read_bytes()


def identify(path):
    return subprocess.run(["/usr/bin/identify", "-format", "%m %w %h", str(path)],
                          check=True, capture_output=True, text=True).stdout


def rgba(path):
    return subprocess.run([CONVERT, str(path), "-depth", "8", "rgba:-"],
                          check=True, capture_output=True).stdout


def test_mislabelled_images_convert(sandbox, clipboard, http_server, tmp_path):
    # p005.webp makes WebP the series' target; every other file is one
    # format served under another's extension, each of its own size.
    served = {
        "p001.jpg": ("png", "21x11"),
        "p002.jpg": ("gif", "22x12"),
        "p003.jpg": ("webp", "23x13"),
        "p004.png": ("jpg", "24x14"),
        "p005.webp": ("webp", "25x15"),
    }
    for name, (fmt, size) in served.items():
        path = http_server.root / "m" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(make_image(tmp_path, name, size, fmt))
    sandbox.write_config(run_config(sandbox))
    clipboard.set_text(http_server.url("m/p005.webp"))

    result = sandbox.run()

    assert result.exit_code == 0, result.stderr
    assert result.bodies == [STARTED, ALL_DONE]
    assert messages(result.log_records, UNEXPECTED) == []
    [folder] = series_folders(sandbox.download_dir)
    assert sorted(p.name for p in folder.iterdir()) == [f"p00{n}.webp" for n in range(1, 6)]
    for name, (_, size) in served.items():
        converted = folder / (name.rsplit(".", 1)[0] + ".webp")
        assert identify(converted) == "WEBP " + size.replace("x", " ")
    trashed = sandbox.home / ".local" / "share" / "Trash" / "files"
    assert sorted(p.name for p in trashed.iterdir()) == ["p001.jpg", "p002.jpg", "p003.jpg",
                                                         "p004.png"]


def with_orientation(jpeg, orientation):
    """`jpeg` with an EXIF segment whose IFD0 holds only this Orientation
    (big-endian for odd values, little-endian for even ones)."""
    order = "<" if orientation % 2 == 0 else ">"
    tiff = (b"II" if order == "<" else b"MM") + struct.pack(order + "HI", 42, 8)
    tiff += struct.pack(order + "HHHIHHI", 1, 0x0112, 3, 1, orientation, 0, 0)
    body = b"Exif\0\0" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + jpeg[2:]


def test_exif_orientation_gives_upright_pictures(sandbox, clipboard, http_server, tmp_path):
    stored = tmp_path / "stored.jpg"
    subprocess.run([CONVERT, "-size", "24x16", "xc:white", "-fill", "red", "-draw",
                    "rectangle 0,0 9,5", "-fill", "blue", "-draw", "rectangle 16,10 23,15",
                    "-sampling-factor", "1x1", "-quality", "95", str(stored)], check=True)
    for n in range(2, 9):
        path = http_server.root / "o" / f"p{n:03}.jpg"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(with_orientation(stored.read_bytes(), n))
    url = http_server.url("o/p008.jpg")

    for target in ("png", "webp"):
        config = run_config(sandbox, num_min=2)
        config["convertable"]["force"] = target
        sandbox.write_config(config)
        clipboard.set_text(url)

        result = sandbox.run()

        assert result.exit_code == 0, result.stderr
        assert result.bodies == [STARTED, ALL_DONE]
        folder = series_folders(sandbox.download_dir)[-1]
        for n in range(2, 9):
            reference = tmp_path / f"upright{n}.png"
            original = tmp_path / f"o{n}.jpg"
            original.write_bytes(with_orientation(stored.read_bytes(), n))
            subprocess.run([CONVERT, str(original), "-auto-orient", str(reference)], check=True)
            converted = folder / f"p{n:03}.{target}"
            assert identify(converted).split()[1:] == identify(reference).split()[1:], n
            got, want = rgba(converted), rgba(reference)
            assert len(got) == len(want)
            diffs = [abs(a - b) for a, b in zip(got, want)]
            if target == "png":
                assert max(diffs) <= 2, n
            else:  # lossy; a wrong turn moves the red and blue blocks
                assert sum(diffs) / len(diffs) <= 8, n


ICC = "/usr/share/color/icc"


def distortion(a, b):
    """ImageMagick's RMSE between two pictures, 0 to 1."""
    return float(subprocess.run(
        [CONVERT, str(a), str(b), "-metric", "RMSE", "-compare", "-format", "%[distortion]",
         "info:"], check=True, capture_output=True, text=True).stdout)


def test_colour_profile_is_kept(sandbox, clipboard, http_server, tmp_path):
    # A saturated picture in Adobe RGB (1998), as cameras write it, whose
    # pixels read as sRGB are washed out (RMSE 0.08).
    original = tmp_path / "original.png"
    subprocess.run([CONVERT, "-size", "160x120", "-seed", "3", "plasma:fractal", "-blur", "0x4",
                    "-modulate", "100,300", str(original)], check=True)
    adobe = http_server.root / "c" / "p001.jpg"
    adobe.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([CONVERT, str(original), "-profile", f"{ICC}/sRGB.icc", "-profile",
                    f"{ICC}/compatibleWithAdobeRGB1998.icc", "-quality", "95", str(adobe)],
                   check=True)
    profile = open(f"{ICC}/compatibleWithAdobeRGB1998.icc", "rb").read()

    for target in ("webp", "png", "gif"):
        config = run_config(sandbox)
        config["convertable"]["force"] = target
        sandbox.write_config(config)
        clipboard.set_text(http_server.url("c/p001.jpg"))

        result = sandbox.run()

        assert result.exit_code == 0, result.stderr
        assert result.bodies == [STARTED, ALL_DONE]
        converted = series_folders(sandbox.download_dir)[-1] / f"p001.{target}"
        kept = subprocess.run([CONVERT, str(converted), "icc:-"], capture_output=True).stdout
        srgb = tmp_path / f"srgb-{target}.png"
        subprocess.run([CONVERT, str(converted), "-profile", f"{ICC}/sRGB.icc", str(srgb)],
                       check=True)
        assert kept == (b"" if target == "gif" else profile), target
        # GIF's 256 colours add their own error (0.031 with ImageMagick 7).
        assert distortion(original, srgb) <= (0.04 if target == "gif" else 0.03), target
