#!/bin/sh
# Makes small media files for the validator tests with the formats' own
# tools (ImageMagick, exiftool, ffmpeg). Usage: make-media-samples.sh OUTDIR
# Exits 77 when a tool is missing.
set -eu
out=$1
for tool in convert exiftool ffmpeg ffprobe; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool" >&2; exit 77; }
done
# The stamp names the script's version: a changed script makes the samples again.
stamp=.done-$(cksum < "$0" | cut -d' ' -f1)
mkdir -p "$out"
cd "$out"
# Test cases run as parallel processes: one makes the samples, the others wait.
exec 9>.lock
flock 9
[ -f "$stamp" ] && exit 0
q="-nostdin -hide_banner -loglevel error -y"

# Photos: an Exif JPEG, the same with an XMP APP1 after the Exif one, 3 MB TIFFs.
convert -size 64x48 gradient:red-blue exif.jpg
exiftool -q -overwrite_original -Make=Canon "-Model=EOS 5D" "-DateTimeOriginal=2015:03:02 10:11:12" exif.jpg
cp exif.jpg exif-xmp.jpg
exiftool -q -overwrite_original "-XMP-dc:Title=Harbour" exif-xmp.jpg
convert -size 1024x1024 gradient:red-blue -type TrueColor -depth 8 -compress none rgb.tif
cp rgb.tif canon.tif
exiftool -q -overwrite_original -Make=Canon "-Model=EOS 5D" canon.tif
convert -size 64x64 gradient: -depth 8 -compress none small.tif
convert -size 32x16 gradient: BMP3:v3.bmp

# GIFs: a still one, an animated one of four frames, an old GIF87a.
convert -seed 3 -size 160x120 plasma: still.gif
convert -seed 5 -delay 10 -size 96x64 plasma: plasma: plasma: plasma: -loop 0 anim.gif
convert -size 100x80 gradient:yellow-navy GIF87:old87.gif

# MP3 with ID3 v2.3 and v2.4 CJK tags; a 10-frame one.
ffmpeg $q -f lavfi -i sine=frequency=440:duration=1 -b:a 64k -metadata artist=歌手 -metadata title=标题 -id3v2_version 3 v23.mp3
ffmpeg $q -f lavfi -i sine=frequency=440:duration=1 -b:a 64k -metadata artist=歌手 -metadata title=标题 -id3v2_version 4 v24.mp3
ffmpeg $q -f lavfi -i sine=frequency=440:duration=1 -b:a 64k -frames:a 10 -write_xing 0 -id3v2_version 3 ten.mp3

# MP4/MOV: moov first and last, a sound track first, 4 and 5 frames.
v="-f lavfi -i testsrc=size=64x48:rate=10:duration=2"
a="-f lavfi -i sine=duration=1"
ffmpeg $q $v -frames:v 8 -c:v mpeg4 last.mp4
ffmpeg $q $v -frames:v 8 -c:v mpeg4 -movflags +faststart first.mp4
ffmpeg $q $v $a -frames:v 8 -map 1:a -map 0:v -c:v mpeg4 -c:a aac sound-first.mov
ffmpeg $q $v -frames:v 4 -c:v mpeg4 four.mp4
ffmpeg $q $v -frames:v 5 -c:v mpeg4 five.mp4
for f in last.mp4 first.mp4 sound-first.mov four.mp4 five.mp4; do
    ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 "$f" > "$f.pos"
done

# Containers.
ffmpeg $q $v $a -t 2 -c:v flv1 -c:a mp3 -ar 44100 clip.flv
ffmpeg $q $v -t 2 -c:v mpeg4 clip.mkv
ffmpeg $q $v -t 2 -c:v mpeg4 -f matroska - > piped.mkv
ffmpeg $q $v $a -t 2 -r 25 -c:v mpeg1video -c:a mp2 -f mpeg mpeg1.mpg
ffmpeg $q $v $a -t 2 -r 25 -c:v mpeg2video -c:a mp2 -f vob mpeg2.mpg
ffmpeg $q $v $a -t 2 -c:v wmv2 -c:a wmav2 clip.wmv
ffmpeg $q $a -c:a pcm_s16le tone.wav
ffmpeg $q $v -t 1 -c:v mpeg4 clip.avi
touch "$stamp"
