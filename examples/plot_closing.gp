# Draws the closing prices of a kestrova code file against its dates into
# a PNG:
#   gnuplot -e "csv='410787.CSV'; png='410787.png'" plot_closing.gp
# A code file: no header, TAB between fields, Windows-1252 text, dates as
# DD.MM.YYYY, prices with a decimal comma or point. A day dated ??.??.????
# (a file name that is no day) or whose closing price is no number is
# left out of the chart.
if (!exists("csv")) csv = "410787.CSV"
if (!exists("png")) png = csv[1:strlen(csv) - 4] . ".png"

set datafile separator "\t"
set encoding cp1252
set xdata time
set timefmt "%d.%m.%Y"
set decimalsign ","
# gnuplot reads a number up to a comma; set decimalsign changes only how
# numbers are printed. A price is read with either mark.
comma(text) = strstrt(text, ",")
decimal(text) = comma(text) ? text[1:comma(text) - 1] . "." . text[comma(text) + 1:] : text
# A field that passed the checks may still be no number (n/d, 1 500), which
# real() would stop at or read as 1: it is NaN, missing data, no point.
unsigned(text) = text[1:1] eq "-" ? text[2:] : text
point(text) = strstrt(text, ".")
digits(text) = point(text) ? text[1:point(text) - 1] . text[point(text) + 1:] : text
all_digits(text) = text eq "" || (strstrt("0123456789", text[1:1]) && all_digits(text[2:]))
number(text) = digits(unsigned(text)) ne "" && all_digits(digits(unsigned(text)))
price(column) = number(decimal(strcol(column))) ? real(decimal(strcol(column))) : NaN
set datafile missing NaN

set format x "%d.%m.%Y"
set xtics rotate by -45
set ylabel "closing price"
set grid
set rmargin 8
set key off
set terminal pngcairo size 900,500
set output png
plot csv using 3:(price(7)) with linespoints title csv
