# The bench's ten minutes of a gliding tone (100 Hz up to 1 kHz every 20 s) at 44.1 kHz stereo,
# as the files most people have: WAV and FLAC, and MP3, Ogg Vorbis and AAC in M4A at the bitrates
# their tools choose by default or near it. Sourced by the bench scripts.
#
# make_cd_files DIR  writes DIR/cd.wav, cd.flac, cd.mp3, cd.ogg and cd.m4a
make_cd_files() {
  local dir=$1
  sox -n -r 44100 -c 2 -b 16 "$dir/cd.wav" synth 20 sine 100:1000 gain -6 repeat 29
  sox "$dir/cd.wav" "$dir/cd.flac"
  ffmpeg -nostdin -v error -i "$dir/cd.wav" -c:a libmp3lame -b:a 192k "$dir/cd.mp3"
  ffmpeg -nostdin -v error -i "$dir/cd.wav" -c:a libvorbis -q:a 5 "$dir/cd.ogg"
  ffmpeg -nostdin -v error -i "$dir/cd.wav" -c:a aac -b:a 160k "$dir/cd.m4a"
}
