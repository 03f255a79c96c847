# The choices of the demo model, read by scripts/make_demo_model.sh and
# scripts/tune_demo_model.sh. Every one of them was made by leaving one source
# out (scripts/tune_demo_model.sh); models/README.md gives the figures.
gain=4                                 # band units: weight steps per band
trained=32                             # trained units
train=(steps=2000 seed=1 weights=espeak=1 window=256)
design=(--hangover-units 2 --hangover-rate 0.3 --hangover-margin 2 --speech-rate 0.004 --silence-rate 0.3
  --centre-rate 0.001 --window-length 8192 --window-margin 1024)
conversations=6                        # conversations per condition and pool that the output is fitted on
fit=(silence=2 weights=espeak=0 centre=0.13 dims=28)
thresholds=(--merge 0.275 --online 0.06 --reassign 0.5 --reference 0.1)
