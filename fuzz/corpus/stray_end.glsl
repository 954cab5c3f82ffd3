notes
  #endglsl trailing
