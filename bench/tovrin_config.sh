# Sourced by the benchmarks that run tovrin as a user starts it:
#   tovrin_config FILE CONVERT FORCE DOWNLOADER_MEMBERS
# writes a configuration file for a copy that downloads into $work/dl, with
# conversion on or off (CONVERT true or false) to FORCE (empty: the
# series' own format), and DOWNLOADER_MEMBERS, JSON text, as the members of
# the downloader group.
tovrin_config() {
  cat > "$1" <<CONF
{
  "convertable": {"auto": $2, "force": "$3"},
  "downloader": {$4},
  "downloadSave": {"directory": "file://$work/dl/", "file_zeroPadding": true,
                   "file_zeroPadding_digitMin": 3},
  "downloadTarget": {"exts": ["webp", "jpg", "png", "gif"], "numRange_max": 3000,
                     "numRange_min": 1},
  "formatConvert": {"cgImageNormalize_isOn": true, "jpegEncode_quality": 0.7,
                    "webpEncode_quality": 80},
  "z_developerOnly": {"downloadFolder_notCreateTimestampFolder": true}
}
CONF
}
