#pragma once

// The BLS24 pairing engine: fields, groups, pairing, encodings and the strong generator.
#include "pre/bls24/Big.h"
#include "pre/bls24/Codec.h"
#include "pre/bls24/Csprng.h"
#include "pre/bls24/Curve.h"
#include "pre/bls24/Fp.h"
#include "pre/bls24/Fp2.h"
#include "pre/bls24/Fp24.h"
#include "pre/bls24/Fp4.h"
#include "pre/bls24/Fp8.h"
#include "pre/bls24/G1.h"
#include "pre/bls24/G2.h"
#include "pre/bls24/G2Prepared.h"
#include "pre/bls24/Pairing.h"
#include "pre/bls24/Scalar.h"
