# The extraction as a user would write it in awk, the reference the tool is
# measured against: for each daily file, the first line whose first field
# is the code becomes one record (code, text, DD.MM.YYYY from the file's
# name, the four prices and the volume, joined by TAB, ended by CR LF), and
# the rest of the file is passed over. Prices are not checked.
#
#   mawk -v code=FR00AB12CD34 -f bench/extract.awk archive/*.txt > out.csv
#
# A numeric code compares as a number, as the tool's does (00123 is 123);
# fields are split at runs of TAB and ';'.
BEGIN { FS = "[\t;]+" }
$1 == code {
  sub(/\r$/, "")
  day = FILENAME
  sub(/.*\//, "", day)
  sub(/\.[^.]*$/, "", day)
  printf "%s\t%s\t%s.%s.%s\t%s\t%s\t%s\t%s\t%s\r\n", $1, $2, \
      substr(day, 7, 2), substr(day, 5, 2), substr(day, 1, 4), \
      $3, $4, $5, $6, $7
  nextfile
}
